#pragma once
// Which local processes own the conversations of a capture, found on a thread of its own. The
// statistics thread pushes each new conversation into a bounded queue (never waiting: a full queue
// is counted); the attribution thread decides which ends belong to this host, asks the kernel for
// each local end's socket and finds the process holding it; readers on any thread look results up
// by conversation under a short lock. Every table is bounded.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/processes/ConversationEnds.h"
#include "core/processes/LocalAddresses.h"
#include "core/processes/Owner.h"
#include "core/processes/OwnerResolver.h"
#include "core/processes/OwnerTable.h"
#include "core/processes/ProcFs.h"
#include "core/processes/SocketProcesses.h"
#include "core/processes/SocketSource.h"
#include "core/util/SpscQueue.h"

namespace quillon {

struct AttributionOptions {
    std::size_t QueueSlots = 8192;
    std::size_t MaxResults = 1000000;  // as many as the conversation table keeps
    std::string ProcRoot = "/proc";
    SocketProcesses::Limits Processes;
    OwnerResolver::Limits Lookup;
};

struct AttributionCounters {
    std::uint64_t Pushed = 0;     // conversations taken into the queue
    std::uint64_t QueueFull = 0;  // conversations not taken: the queue was full
    std::uint64_t Repeats = 0;    // pushed again while known or waiting
    std::uint64_t Results = 0;    // conversations with owners found (at least one end local)
    std::uint64_t ResultsDropped = 0;
    std::uint64_t AddressRefreshes = 0;
    OwnerResolver::Counters Lookup;
    SocketProcesses::Counters Processes;
};

class ProcessAttribution {
  public:
    // Name of the attribution thread, as the system lists it.
    static constexpr const char* ThreadName = "quillon-owners";

    // Asks the kernel (socket diagnostics) and `options.ProcRoot`, and follows the system's
    // addresses; tests pass a socket source and a fixed set of local addresses of their own.
    explicit ProcessAttribution(AttributionOptions options = {},
                                std::unique_ptr<SocketSource> sockets = nullptr,
                                std::shared_ptr<const LocalAddresses> local = nullptr);
    // Stops the thread.
    ~ProcessAttribution();
    ProcessAttribution(const ProcessAttribution&) = delete;
    ProcessAttribution& operator=(const ProcessAttribution&) = delete;

    // Starts the attribution thread; nothing when it runs.
    void Start();
    // Stops the thread; what is queued or waiting stays for the next Start.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Forgets every result and counter; only while stopped.
    void Clear();

    // --- The producer (one thread: the statistics thread) ---
    // Hands `ends` to the attribution thread; false, counted, when the queue is full. Never waits.
    bool Push(const ConversationEnds& ends) {
        if (!queue_.Push(ends)) {
            queueFull_.store(queueFull_.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
            return false;
        }
        pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // Pairs with the fence in Run: either the thread sees this item before it sleeps, or we
        // see it asleep and wake it.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleeping_.load(std::memory_order_relaxed) && sleeping_.exchange(false))
            Wake();
        return true;
    }

    // --- Readers (any thread) ---
    // The owners found for `ends`; nullopt while none are known (not yet looked up, given up,
    // dropped for room, or no end is local: see HasLocalEnd).
    std::optional<ConversationOwners> Find(const ConversationEnds& ends) const;
    // Finds many under one lock: `out[i]` for `ends[i]` (both ends null when unknown). The thread
    // waits for the lock meanwhile, so ask for what is shown, not for a whole table at once.
    void FindMany(const std::vector<ConversationEnds>& ends,
                  std::vector<ConversationOwners>& out) const;
    // Whether either end is an address of this host.
    bool HasLocalEnd(const ConversationEnds& ends) const;
    // Raised whenever results are added, so a reader can tell when to look again.
    std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }
    AttributionCounters Counters() const;
    // CPU time the attribution thread has used, in nanoseconds (all its runs).
    std::uint64_t ThreadCpuNs() const;

  private:
    void Run();
    void Wake();
    void Publish(OwnerResolver::Results& done);
    void RefreshAddresses();

    AttributionOptions options_;
    SpscQueue<ConversationEnds> queue_;
    alignas(64) std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> queueFull_{0};
    alignas(64) std::atomic<bool> sleeping_{false};
    int wakeFd_ = -1;

    // The attribution thread's own (also while stopped, under no lock).
    std::unique_ptr<SocketSource> sockets_;
    ProcFs proc_;
    SocketProcesses processes_;
    OwnerResolver resolver_;
    std::unique_ptr<AddressWatch> watch_;  // null: fixed local addresses
    std::uint64_t repeats_ = 0;
    std::uint64_t addressRefreshes_ = 0;

    mutable std::mutex guard_;  // results_, local_, counters_
    OwnerTable results_;
    std::shared_ptr<const LocalAddresses> local_;
    AttributionCounters counters_;
    std::atomic<std::uint64_t> version_{0};

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> cpuNsBefore_{0};  // CPU of the runs that ended
    std::thread thread_;
};

}  // namespace quillon
