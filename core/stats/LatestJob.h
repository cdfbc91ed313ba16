#pragma once
// A thread that runs posted jobs one at a time, always the latest: a job posted while another runs
// replaces any job still waiting, so slow jobs (sorting a million rows) never pile up behind a
// caller that asks once a second. The thread starts with the first job and ends with the object.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quillon {

class LatestJob {
  public:
    // `name`: the thread's name as the system lists it (at most 15 characters).
    explicit LatestJob(const char* name) : name_(name) {}
    // Drops a job that waits and waits for the one that runs.
    ~LatestJob();
    LatestJob(const LatestJob&) = delete;
    LatestJob& operator=(const LatestJob&) = delete;

    // Runs `job` on the thread once the job running now (if any) is done, in place of any job
    // posted before it that has not started.
    void Post(std::function<void()> job);
    // True while a job waits or runs.
    bool Busy() const;

  private:
    void Run();

    const char* name_;
    mutable std::mutex guard_;
    std::condition_variable wake_;
    std::function<void()> waiting_;  // under guard_, like the two flags
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quillon
