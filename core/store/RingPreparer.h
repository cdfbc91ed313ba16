#pragma once
// The thread that backs a capture's rings (its memory and its record table) with pages ahead of
// the worker, step by step, so that neither Capture Start nor the worker waits for the system to
// find pages; for a capture that keeps the newest packets it also hands back what the rings have
// left behind. Memory of an earlier capture given to it is unmapped first.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/store/MemoryRing.h"

namespace quillon {

class RingPreparer {
  public:
    struct Steps {
        std::int64_t First = std::int64_t{16} << 20;  // backed before the capture starts
        // Kept backed beyond the content's end: the whole memory of the options' largest, so the
        // time before traffic comes backs it, as backing fresh memory can take a thread's whole
        // time at a flood's rate.
        std::int64_t Ahead = std::int64_t{256} << 20;
        std::int64_t Step = std::int64_t{4} << 20;  // backed (and handed back) at a time
        bool Paused = false;                        // for tests: nothing is backed
    };
    static constexpr const char* ThreadName = "quillon-prepare";

    // Starts the thread over `rings` (each outlives it), after it has unmapped `retired`. Until
    // `live` (none: at once) says a live worker records, Ahead is kept backed; before (no worker
    // yet, or a file's, which waits for its memory) only two steps, so reading a file costs little
    // more memory than it keeps.
    RingPreparer(std::vector<MemoryRing*> rings, Steps steps, bool handBack,
                 std::vector<std::unique_ptr<MemoryRing>> retired,
                 const std::atomic<bool>* live = nullptr);
    // Stops the thread and waits for it.
    ~RingPreparer();
    RingPreparer(const RingPreparer&) = delete;
    RingPreparer& operator=(const RingPreparer&) = delete;

    // Asks for the next round now instead of at the next tick; cheap while one is asked for.
    void Hurry();
    // The bytes it keeps backed beyond each ring's content now: Ahead while a live worker
    // records, two steps before.
    std::int64_t Margin() const;
    // True once the system had no pages for a step; nothing more is backed then.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }

  private:
    void Run(std::vector<std::unique_ptr<MemoryRing>> retired);

    std::vector<MemoryRing*> rings_;
    const Steps steps_;
    const bool handBack_;
    const std::atomic<bool>* const live_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // under mutex_
    std::atomic<bool> hurried_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: starts once everything it uses is made
};

}  // namespace quillon
