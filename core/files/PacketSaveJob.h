#pragma once
// A save of stored packets on a thread of its own, so whoever started it goes on meanwhile and
// can follow it and cancel it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/files/PacketSaver.h"

namespace quillon {

class PacketSaveJob {
  public:
    // Starts SavePackets with these arguments on a new thread. `store` must outlive the job and
    // is not reset before Finish(); `beforeBatch` (for tests) runs on that thread before each
    // batch is written.
    PacketSaveJob(const PacketStore& store, std::vector<std::int32_t> numbers, SaveForm form,
                  std::string path, bool diskFlush, std::function<void()> beforeBatch = {},
                  IpVersions versions = IpVersions::V4Only);
    // Cancels the save and waits for it: the file keeps the packets saved so far, whole.
    ~PacketSaveJob();
    PacketSaveJob(const PacketSaveJob&) = delete;
    PacketSaveJob& operator=(const PacketSaveJob&) = delete;

    // Ends the save after the packets already taken; the file keeps them whole.
    void Cancel() { control_.Cancel.store(true, std::memory_order_relaxed); }
    bool Done() const { return done_.load(std::memory_order_acquire); }
    std::int32_t PacketsSaved() const {
        return control_.PacketsSaved.load(std::memory_order_relaxed);
    }
    std::int32_t PacketsToSave() const { return total_; }
    // Waits for the save to end and gives its outcome.
    SaveOutcome Finish();

  private:
    SaveControl control_;
    std::int32_t total_ = 0;
    SaveOutcome outcome_;
    std::atomic<bool> done_{false};
    std::thread thread_;  // last: starts once everything it uses is made
};

}  // namespace quillon
