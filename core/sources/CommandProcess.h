#pragma once
// A command run for its standard output: started from an argv (no shell), in a session and
// process group of its own, with close-on-exec pipes and a process descriptor (pidfd) that polls
// readable once it has exited. Every wait here also watches a stop descriptor, so a reader of its
// output never waits where a stop cannot reach it, even while a descendant in another session
// still holds the output open; and it keeps the last bytes the command wrote to standard error.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/sources/WakeEvent.h"

namespace quillon {

// How a command's descriptors are set up beyond standard error, which is always the starter's.
struct CommandSetup {
    // Standard output to a pipe of the starter's (ReadOutput); /dev/null when false.
    bool ReadOutput = true;
    // Standard input: this descriptor, or /dev/null when -1.
    int Input = -1;
    // Descriptors of the starter's the command gets at the numbers given (3 to 63), whatever
    // numbers they have here.
    std::vector<std::pair<int, int>> Inherited;
    // The folder the command starts in; empty: the starter's.
    std::string WorkingDirectory;
};

class CommandProcess {
  public:
    // Time the command's group has between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds StopGrace{2000};
    // Size asked for the command's output pipe, so a burst never waits on the reader.
    static constexpr int PipeBytes = 1 << 20;
    // Bytes of standard error kept, the last ones written.
    static constexpr std::size_t ErrorTailBytes = 8192;

    // Called with each whole line the command writes to standard error (without its line end),
    // in order, on whichever thread reads it; never after Stop has returned.
    using ErrorLineHandler = std::function<void(std::string_view line)>;

    // Starts argv[0] (looked up in PATH) with `argv`; nothing, and `error` saying why with the
    // system's code in `errorCode`, when argv is empty or the program cannot be started.
    static std::unique_ptr<CommandProcess> Start(const std::vector<std::string>& argv,
                                                 std::string& error, int& errorCode,
                                                 ErrorLineHandler onErrorLine = {},
                                                 const CommandSetup& setup = {});
    static std::unique_ptr<CommandProcess> Start(const std::vector<std::string>& argv,
                                                 std::string& error) {
        int errorCode = 0;
        return Start(argv, error, errorCode);
    }
    // Stops the command as Stop does, or waits for the end StopSoon began.
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    // Reads what the command wrote to its standard output into `buffer`: waits for some, for its
    // end (0), or for a stop request (0 too). The output ends also once the command has exited
    // and everything it wrote is read, though a descendant may still hold it open. Reads
    // standard error meanwhile. `beforeWait` runs
    // each time there is nothing to read and the call is about to wait. -1 with errno on a
    // failed read. One reader at a time.
    ssize_t ReadOutput(void* buffer, std::size_t size,
                       const std::function<void()>& beforeWait = {});
    // The standard output as a stdio stream over ReadOutput, for libpcap: a stop request ends it
    // as the end of the output does. The caller closes it; the process outlives it.
    FILE* OpenOutputStream(std::function<void()> beforeWait = {});

    // Makes every wait here return at once, now and later. Never blocks; any thread.
    void RequestStop();
    bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // Polls readable once a stop is requested.
    int StopFd() const { return stopEvent_.Fd(); }
    // Polls readable once the command has exited.
    int ExitFd() const { return pidFd_; }
    // Standard error's read end, non-blocking, for a caller that polls it beside its own
    // descriptors and then calls ReadErrors.
    int ErrorFd() const { return childErr_; }
    // Takes what the command has written to standard error so far, without waiting.
    void ReadErrors();

    // True once the command has exited; it stays unreaped until Stop, so its group id stays its
    // own.
    bool Exited();
    // Waits up to `wait` for the command to exit on its own (less when a stop is requested);
    // true once it has.
    bool WaitExit(std::chrono::milliseconds wait);
    // Sends `signal` to the command's whole group, unless it has been reaped.
    void SignalGroup(int signal);
    // Ends the command: sends the whole group SIGTERM and, when the command is still there after
    // StopGrace, SIGKILL; reaps it and takes the rest of its standard error. Does nothing the
    // second time.
    void Stop();
    // As Stop, but returns at once: a thread of its own waits out the grace, kills and reaps.
    void StopSoon();
    // True once the command has been reaped (after Stop, or once StopSoon's thread is done).
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    // "exit status N" or "signal N (name)" once the command has exited; empty before.
    std::string ExitText() const;
    // True once the command has exited with a status other than 0 or by a signal.
    bool ExitedWithFailure() const;
    // The last `lines` lines the command wrote to standard error (from the kept tail).
    std::string ErrorTail(int lines) const;
    pid_t Pid() const { return pid_; }

  private:
    CommandProcess() = default;
    void KeepError(const char* data, std::size_t size);
    // SIGTERM, the grace, SIGKILL to what is left of the group, reaping.
    void EndGroup();
    void CloseDescriptors();

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int childOut_ = -1;  // read end of the command's standard output (non-blocking)
    int childErr_ = -1;  // read end of its standard error (non-blocking)
    WakeEvent stopEvent_;
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex exitGuard_;  // the exit fields, written by whoever reaps
    bool exited_ = false;
    int exitCode_ = 0;   // si_code of the exit: CLD_EXITED, CLD_KILLED, CLD_DUMPED
    int exitValue_ = 0;  // the exit status or the signal
    mutable std::mutex errorGuard_;
    std::string errorTail_;
    ErrorLineHandler onErrorLine_;
    std::string partialLine_;  // the start of an error line whose end has not come yet
    bool stopping_ = false;    // Stop or StopSoon began
    std::thread ender_;
    std::atomic<bool> finished_{false};
};

}  // namespace quillon
