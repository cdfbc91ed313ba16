#include "core/stats/TrafficStats.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace quillon {

namespace {

// How often the conversation thread empties the queue.
constexpr auto DrainInterval = std::chrono::milliseconds(5);
constexpr std::size_t DrainBatch = 4096;
constexpr int StatsThreadNice = 10;

}  // namespace

RateSample RateBetween(const TrafficTotals& before, const TrafficTotals& after) {
    RateSample sample;
    for (int d = 0; d < DirectionClassCount; ++d) {
        sample.Packets[d] = after.PacketsOfDirection(d) - before.PacketsOfDirection(d);
        sample.Bytes[d] = after.BytesOfDirection(d) - before.BytesOfDirection(d);
    }
    return sample;
}

TrafficStats::TrafficStats() : drainBuffer_(DrainBatch) {
    pending_.Packets = 0;
}

TrafficStats::~TrafficStats() {
    End();
}

void TrafficStats::Begin(bool withThread) {
    End();
    counters_.Clear();
    queue_.Clear();
    pending_.Packets = 0;
    lost_.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(tableGuard_);
        table_.Clear();
        history_.clear();
    }
    lastSample_ = TrafficTotals{};
    generation_.fetch_add(1, std::memory_order_acq_rel);
    running_.store(true, std::memory_order_release);
    if (!withThread)
        return;
    {
        std::lock_guard<std::mutex> lock(wakeGuard_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void TrafficStats::End() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(wakeGuard_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    if (running_.exchange(false, std::memory_order_acq_rel)) {
        // The worker has gone, so its last summary is safe to take here.
        Flush();
        Drain();
        // The last, partial second, unless it recorded nothing after a sample just taken.
        const TrafficTotals now = counters_.Snapshot();
        if (now.AllPackets() != lastSample_.AllPackets() || History().empty())
            SampleSecond();
    }
}

void TrafficStats::Run() {
    pthread_setname_np(pthread_self(), ThreadName);
    // The statistics give way to the capture when the two want the same processor.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), StatsThreadNice);
    auto nextSample = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::unique_lock<std::mutex> lock(wakeGuard_);
    while (!stop_) {
        wake_.wait_for(lock, DrainInterval, [this] { return stop_; });
        if (stop_)
            break;
        lock.unlock();
        Drain();
        const auto now = std::chrono::steady_clock::now();
        // Seconds count from the start, so a late wake-up never shifts the ones after it.
        while (now >= nextSample) {
            SampleSecond();
            nextSample += std::chrono::seconds(1);
        }
        lock.lock();
    }
}

std::size_t TrafficStats::Drain() {
    std::vector<StatsPacket>& batch = drainBuffer_;
    std::size_t total = 0;
    for (;;) {
        const std::size_t n = queue_.Pop(batch.data(), batch.size());
        if (n == 0)
            return total;
        total += n;
        std::lock_guard<std::mutex> lock(tableGuard_);
        for (std::size_t i = 0; i < n; ++i)
            table_.Add(batch[i]);
    }
}

void TrafficStats::SampleSecond() {
    const TrafficTotals now = counters_.Snapshot();
    const RateSample sample = RateBetween(lastSample_, now);
    lastSample_ = now;
    std::lock_guard<std::mutex> lock(tableGuard_);
    history_.push_back(sample);
}

std::vector<RateSample> TrafficStats::History() const {
    std::lock_guard<std::mutex> lock(tableGuard_);
    return history_;
}

std::size_t TrafficStats::ConversationMemoryBytes() const {
    std::lock_guard<std::mutex> lock(tableGuard_);
    return table_.MemoryBytes();
}

std::vector<Conversation> TrafficStats::Conversations(bool splitPorts) const {
    std::vector<Conversation> rows;
    {
        std::lock_guard<std::mutex> lock(tableGuard_);
        rows = table_.Rows();
    }
    return splitPorts ? rows : MergePorts(rows);
}

}  // namespace quillon
