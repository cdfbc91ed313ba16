/*
 * Runs one thread that, round by round, has each ring back pages a margin beyond its content, one
 * step at a time. Rounds come every tick, or at once after Hurry. stop_ is set under mutex_, so
 * the thread sees it before it waits or is woken out of the wait.
 */
#include "core/store/RingPreparer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace quillon {

namespace {
// Between rounds when nobody hurries it: at a flood's 40 MB/s the content moves 400 kB meanwhile,
// far less than the margin kept ahead.
constexpr auto Tick = std::chrono::milliseconds(10);
}  // namespace

RingPreparer::RingPreparer(std::vector<MemoryRing*> rings, Steps steps, bool handBack,
                           std::vector<std::unique_ptr<MemoryRing>> retired,
                           const std::atomic<bool>* live)
    : rings_(std::move(rings)), steps_(steps), handBack_(handBack), live_(live) {
    // The thread starts in the body, after every member is made. The retired rings move into the
    // thread, so Run unmaps them there.
    thread_ =
        std::thread([this, retired = std::move(retired)]() mutable { Run(std::move(retired)); });
}

RingPreparer::~RingPreparer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RingPreparer::Hurry() {
    // Only the first Hurry after the thread clears the flag wakes it.
    if (!hurried_.exchange(true, std::memory_order_acq_rel)) {
        wake_.notify_one();
    }
}

std::int64_t RingPreparer::Margin() const {
    const bool live = live_ == nullptr || live_->load(std::memory_order_acquire);
    // Example before a live worker, with Ahead 256 MB and Step 4 MB: min(256, 8) gives 8 MB.
    return live ? steps_.Ahead : std::min(steps_.Ahead, 2 * steps_.Step);
}

void RingPreparer::Run(std::vector<std::unique_ptr<MemoryRing>> retired) {
    pthread_setname_np(pthread_self(), ThreadName);
    // The last capture's memory goes before this one's grows.
    retired.clear();
    if (rings_.empty()) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        lock.unlock();
        // The flag is cleared before the round, so a Hurry during the round skips the wait that
        // follows.
        hurried_.store(false, std::memory_order_release);
        if (!steps_.Paused && !Failed()) {
            const std::int64_t ahead = Margin();
            for (MemoryRing* ring : rings_) {
                // After one failure, later rounds back nothing, but the thread keeps ticking until
                // it is stopped.
                if (!ring->Prepare(ahead, steps_.Step, handBack_)) {
                    failed_.store(true, std::memory_order_release);
                    break;
                }
            }
        }
        lock.lock();
        if (!stop_ && !hurried_.load(std::memory_order_acquire)) {
            wake_.wait_for(lock, Tick);
        }
    }
}

}  // namespace quillon
