#include "core/stats/LatestJob.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quillon {

namespace {

// Jobs prepare what a window shows; the capture comes first when both want a processor.
constexpr int JobThreadNice = 10;

}  // namespace

LatestJob::~LatestJob() {
    {
        std::lock_guard<std::mutex> lock(guard_);
        stop_ = true;
        waiting_ = nullptr;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void LatestJob::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(guard_);
        waiting_ = std::move(job);
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
}

bool LatestJob::Busy() const {
    std::lock_guard<std::mutex> lock(guard_);
    return running_ || waiting_ != nullptr;
}

void LatestJob::Run() {
    pthread_setname_np(pthread_self(), name_);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), JobThreadNice);
    std::unique_lock<std::mutex> lock(guard_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || waiting_ != nullptr; });
        if (stop_)
            return;
        std::function<void()> job = std::move(waiting_);
        waiting_ = nullptr;
        running_ = true;
        lock.unlock();
        job();
        // The job's captures go before Busy says it is done.
        job = nullptr;
        lock.lock();
        running_ = false;
    }
}

}  // namespace quillon
