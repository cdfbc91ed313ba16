/*
 * Runs the owner lookup on a thread of its own and publishes what it finds. The socket source,
 * proc reader, process table and resolver are used by that thread without a lock, while results,
 * counters and the address set are shared with readers under guard_. Each round pops a batch from
 * the queue, skips conversations already answered or waiting, hands the rest to the resolver, runs
 * due retries, expires ended processes about once a second and publishes. When the queue is
 * drained the thread sleeps in ppoll on the wake eventfd and the address watch, bounded by the
 * next retry or housekeeping.
 */
#include "core/processes/ProcessAttribution.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include "core/processes/SockDiag.h"

namespace quillon {

namespace {

// Conversations taken from the queue per round, so results are published in small batches.
constexpr std::size_t Batch = 256;
// Ended processes leave the caches this often.
constexpr std::int64_t HousekeepingUs = 1000000;
// Below the capture and the window, as the statistics thread.
constexpr int AttributionNice = 10;

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t OwnCpuNs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<std::uint64_t>(used.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(used.tv_nsec);
}

}  // namespace

ProcessAttribution::ProcessAttribution(AttributionOptions options,
                                       std::unique_ptr<SocketSource> sockets,
                                       std::shared_ptr<const LocalAddresses> local)
    : options_(std::move(options)),
      queue_(options_.QueueSlots),
      sockets_(sockets ? std::move(sockets) : std::make_unique<SockDiag>()),
      proc_(options_.ProcRoot),
      processes_(proc_, options_.Processes),
      resolver_(*sockets_, processes_, static_cast<std::uint32_t>(geteuid()), options_.Lookup),
      results_(options_.MaxResults) {
    // A failed eventfd leaves wakeFd_ at -1: Wake then does nothing and ppoll ignores that slot,
    // so the thread wakes only by timeout.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (local) {
        local_ = std::move(local);
    } else {
        // The watch first, so a change between the listing and the watch is not missed.
        watch_ = std::make_unique<AddressWatch>();
        local_ = std::make_shared<const LocalAddresses>(LocalAddresses::FromSystem());
    }
    resolver_.SetLocal(local_);
}

ProcessAttribution::~ProcessAttribution() {
    Stop();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

void ProcessAttribution::Start() {
    if (thread_.joinable())
        return;
    // stop_ is lowered before the thread starts, so a Start after Stop runs again.
    stop_.store(false, std::memory_order_relaxed);
    thread_ = std::thread([this] { Run(); });
}

void ProcessAttribution::Stop() {
    if (!thread_.joinable())
        return;
    // The release store pairs with the acquire load in Run's loop, and Wake breaks ppoll so the
    // thread sees stop_ without waiting for its timeout.
    stop_.store(true, std::memory_order_release);
    Wake();
    thread_.join();
}

void ProcessAttribution::Clear() {
    // Returns without effect while the thread runs; raising version_ lets readers comparing
    // Version() notice the emptied table.
    if (thread_.joinable())
        return;
    std::lock_guard<std::mutex> lock(guard_);
    results_.Clear();
    counters_ = AttributionCounters{};
    pushed_.store(0, std::memory_order_relaxed);
    queueFull_.store(0, std::memory_order_relaxed);
    version_.fetch_add(1, std::memory_order_acq_rel);
}

void ProcessAttribution::Wake() {
    if (wakeFd_ < 0)
        return;
    const std::uint64_t one = 1;
    // EAGAIN: the counter is already raised, which wakes the thread just the same.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

std::optional<ConversationOwners> ProcessAttribution::Find(const ConversationEnds& ends) const {
    std::lock_guard<std::mutex> lock(guard_);
    if (const ConversationOwners* owners = results_.Find(ends))
        return *owners;
    return std::nullopt;
}

void ProcessAttribution::FindMany(const std::vector<ConversationEnds>& ends,
                                  std::vector<ConversationOwners>& out) const {
    // Unknown conversations read as empty owners because out is filled before the lookups, which
    // all run under one lock.
    out.assign(ends.size(), ConversationOwners{});
    std::lock_guard<std::mutex> lock(guard_);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (const ConversationOwners* owners = results_.Find(ends[i]))
            out[i] = *owners;
    }
}

bool ProcessAttribution::HasLocalEnd(const ConversationEnds& ends) const {
    // Only the pointer is copied under the lock; the set is const, so the lookups run after
    // releasing it even if RefreshAddresses swaps in a new one.
    std::shared_ptr<const LocalAddresses> local;
    {
        std::lock_guard<std::mutex> lock(guard_);
        local = local_;
    }
    return local->Contains(ends.A.Address) || local->Contains(ends.B.Address);
}

AttributionCounters ProcessAttribution::Counters() const {
    AttributionCounters counters;
    {
        std::lock_guard<std::mutex> lock(guard_);
        counters = counters_;
    }
    counters.Pushed = pushed_.load(std::memory_order_relaxed);
    counters.QueueFull = queueFull_.load(std::memory_order_relaxed);
    return counters;
}

std::uint64_t ProcessAttribution::ThreadCpuNs() const {
    return cpuNsBefore_.load(std::memory_order_relaxed);
}

void ProcessAttribution::Publish(OwnerResolver::Results& done) {
    std::lock_guard<std::mutex> lock(guard_);
    // Put replaces a known row or adds one, dropping the oldest when full; ResultsDropped copies
    // that running total.
    for (auto& [ends, owners] : done)
        results_.Put(ends, std::move(owners));
    counters_.Results += done.size();
    counters_.ResultsDropped = results_.Dropped();
    counters_.Repeats = repeats_;
    counters_.AddressRefreshes = addressRefreshes_;
    // The resolver's and process table's counters are copied here, on the attribution thread, so
    // readers never touch those objects.
    counters_.Lookup = resolver_.Stats();
    counters_.Processes = processes_.Stats();
    // version_ rises only when something was added, so an idle round does not make readers look
    // again.
    if (!done.empty())
        version_.fetch_add(1, std::memory_order_acq_rel);
    done.clear();
}

void ProcessAttribution::RefreshAddresses() {
    // The new set is built and handed to the resolver before the lock, so readers wait only for
    // the pointer swap.
    auto fresh = std::make_shared<const LocalAddresses>(LocalAddresses::FromSystem());
    resolver_.SetLocal(fresh);
    ++addressRefreshes_;
    std::lock_guard<std::mutex> lock(guard_);
    local_ = std::move(fresh);
}

void ProcessAttribution::Run() {
    pthread_setname_np(pthread_self(), ThreadName);
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), AttributionNice);
    const std::uint64_t cpuAtStart = OwnCpuNs();
    // cpuNsBefore_ holds the total of earlier runs; each note adds this run's CPU so far, e.g. 3
    // ms before plus 2 ms used now stores 5 ms.
    const std::uint64_t cpuBefore = cpuNsBefore_.load(std::memory_order_relaxed);
    const auto noteCpu = [&] {
        cpuNsBefore_.store(cpuBefore + (OwnCpuNs() - cpuAtStart), std::memory_order_relaxed);
    };

    std::vector<ConversationEnds> batch(Batch);
    OwnerResolver::Results done;
    std::int64_t housekeepingUs = NowUs() + HousekeepingUs;
    std::size_t taken = queue_.Pop(batch.data(), batch.size());
    while (!stop_.load(std::memory_order_acquire)) {
        std::int64_t nowUs = NowUs();
        for (std::size_t i = 0; i < taken; ++i) {
            const ConversationEnds& ends = batch[i];
            // Only this thread writes results_ while it runs, so it reads it here without the
            // lock; a known or waiting conversation is counted as a repeat and not looked up
            // again.
            if (results_.Find(ends) != nullptr || resolver_.Waiting(ends)) {
                ++repeats_;
                continue;
            }
            resolver_.Add(ends, nowUs, done);
        }
        // Time is read again after the Adds, since Run judges which retries are due by it.
        nowUs = NowUs();
        resolver_.Run(nowUs, done);
        if (nowUs >= housekeepingUs) {
            processes_.Expire(nowUs);
            housekeepingUs = nowUs + HousekeepingUs;
        }
        // The CPU figure first, so whoever sees these results sees the work they took.
        noteCpu();
        Publish(done);
        // A full batch means the queue may hold more, so the thread pops again without sleeping.
        if (taken == batch.size()) {
            taken = queue_.Pop(batch.data(), batch.size());
            continue;
        }

        // Sleep until pushed to, an address change, or the next due question. Pairs with the
        // fence in Push.
        sleeping_.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Popping once more after announcing sleep catches an item pushed before its producer
        // could see sleeping_ true.
        taken = queue_.Pop(batch.data(), batch.size());
        if (taken > 0) {
            sleeping_.store(false, std::memory_order_relaxed);
            continue;
        }
        // The wait runs until the sooner of the next retry and housekeeping: with a retry 20000 us
        // ahead and housekeeping 300000 us ahead it waits 20 ms; a time already past gives a zero
        // timeout. NextDueUs's INT64_MAX is thus capped by housekeeping.
        const std::int64_t untilUs = std::min(resolver_.NextDueUs(), housekeepingUs) - NowUs();
        const std::int64_t waitUs = std::max<std::int64_t>(0, untilUs);
        timespec timeout{static_cast<time_t>(waitUs / 1000000),
                         static_cast<long>(waitUs % 1000000) * 1000};
        // With fixed addresses the watch slot holds -1, which ppoll ignores.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watch_ ? watch_->Fd() : -1, POLLIN, 0}};
        const int ready = ppoll(fds, 2, &timeout, nullptr);
        sleeping_.store(false, std::memory_order_relaxed);
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            std::uint64_t count;
            // Reading the eventfd resets its counter, so later writes raise POLLIN again.
            [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
        }
        // The addresses are read again only when Changed() reports a change.
        if (ready > 0 && (fds[1].revents & POLLIN) != 0 && watch_->Changed())
            RefreshAddresses();
        taken = queue_.Pop(batch.data(), batch.size());
    }
    // A last note after stopping covers the work since the round's own note.
    noteCpu();
}

}  // namespace quillon
