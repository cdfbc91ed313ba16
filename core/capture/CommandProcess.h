#pragma once
// A command run for its standard output: started from an argv (no shell), in a session and
// process group of its own, with close-on-exec pipes. A relay thread passes its output on to a
// pipe of ours while it watches a stop descriptor, so a reader of that pipe never waits where
// Stop cannot reach it; the relay also keeps the last bytes the command wrote to standard error.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillon {

class CommandProcess {
  public:
    // Time the command's group has between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds StopGrace{2000};
    // Size asked for the command's output pipe and ours, so a burst never waits on the relay.
    static constexpr int PipeBytes = 1 << 20;
    // Bytes of standard error kept, the last ones written.
    static constexpr std::size_t ErrorTailBytes = 8192;

    // Called with each whole line the command writes to standard error (without its line end),
    // in order, on the relay thread or in Stop; never after Stop has returned.
    using ErrorLineHandler = std::function<void(std::string_view line)>;

    // Starts argv[0] (looked up in PATH) with `argv`, standard input from /dev/null; nothing, and
    // `error` saying why, when argv is empty or the program cannot be started.
    static std::unique_ptr<CommandProcess> Start(const std::vector<std::string>& argv,
                                                 std::string& error,
                                                 ErrorLineHandler onErrorLine = {});
    // Stops the command as Stop does.
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    // The read end of the relayed standard output, handed over once (-1 after): its bytes in
    // order, then end of file when the command closes its output or a stop is requested.
    int TakeOutput();
    // Makes the relay let go at once: the output ends for its reader. Never blocks; any thread.
    void RequestStop();
    bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // Waits up to `wait` for the command to exit on its own (less when a stop is requested);
    // true once it has.
    bool WaitExit(std::chrono::milliseconds wait);
    // Ends the command: stops the relay, sends the whole group SIGTERM and, when the command is
    // still there after StopGrace, SIGKILL; reaps it and joins the relay. Does nothing the
    // second time.
    void Stop();

    // "exit status N" or "signal N (name)" once the command has exited; empty before.
    std::string ExitText() const;
    // The last `lines` lines the command wrote to standard error (from the kept tail).
    std::string ErrorTail(int lines) const;
    pid_t Pid() const { return pid_; }

  private:
    CommandProcess() = default;
    void Relay();
    bool PassOn(const char* data, std::size_t size);
    void KeepError(const char* data, std::size_t size);
    // True once the command has exited; it stays unreaped so its group id stays its own.
    bool Exited();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitCode_ = 0;   // si_code of the exit: CLD_EXITED, CLD_KILLED, CLD_DUMPED
    int exitValue_ = 0;  // the exit status or the signal
    bool exited_ = false;
    int childOut_ = -1;  // read end of the command's standard output
    int childErr_ = -1;  // read end of its standard error
    int relayOut_ = -1;  // write end of our pipe (non-blocking)
    int output_ = -1;    // read end of our pipe, until taken
    int stopRead_ = -1;  // readable once a stop is requested
    int stopWrite_ = -1;
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex errorGuard_;
    std::string errorTail_;
    ErrorLineHandler onErrorLine_;
    std::string partialLine_;  // the start of an error line whose end has not come yet
    std::thread relay_;
    bool stopped_ = false;
};

}  // namespace quillon
