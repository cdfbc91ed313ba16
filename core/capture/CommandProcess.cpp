#include "core/capture/CommandProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace quillon {

namespace {

constexpr std::size_t RelayChunk = 64 * 1024;
constexpr auto ExitPollPause = std::chrono::milliseconds(10);

std::string ErrnoText(int error) {
    return std::strerror(error);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A pipe whose two ends close on exec; false with errno set when there is none.
bool MakePipe(int& readEnd, int& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

// Closes the spawn objects however Start leaves.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

std::unique_ptr<CommandProcess> CommandProcess::Start(const std::vector<std::string>& argv,
                                                      std::string& error,
                                                      ErrorLineHandler onErrorLine) {
    if (argv.empty() || argv.front().empty()) {
        error = "No command was given.";
        return nullptr;
    }
    std::unique_ptr<CommandProcess> process(new CommandProcess);
    process->onErrorLine_ = std::move(onErrorLine);
    int outWrite = -1;
    int errWrite = -1;
    int relayRead = -1;
    if (!MakePipe(process->childOut_, outWrite) || !MakePipe(process->childErr_, errWrite) ||
        !MakePipe(relayRead, process->relayOut_) ||
        !MakePipe(process->stopRead_, process->stopWrite_)) {
        error = "No pipe for the command: " + ErrnoText(errno);
        CloseFd(outWrite);
        CloseFd(errWrite);
        CloseFd(relayRead);
        return nullptr;
    }
    process->output_ = relayRead;
    // Room for bursts; where the system refuses the size, the default pipe still works.
    fcntl(process->childOut_, F_SETPIPE_SZ, PipeBytes);
    fcntl(process->relayOut_, F_SETPIPE_SZ, PipeBytes);
    fcntl(process->relayOut_, F_SETFL, O_NONBLOCK);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errWrite, STDERR_FILENO);
    // A session of its own: the group can be signalled as one, and a terminal of ours never
    // stops it for reading.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    close(outWrite);
    close(errWrite);
    if (spawned != 0) {
        error = "The command " + argv.front() + " cannot be started: " + ErrnoText(spawned);
        return nullptr;
    }
    process->pid_ = pid;
    process->relay_ = std::thread([p = process.get()] { p->Relay(); });
    return process;
}

CommandProcess::~CommandProcess() {
    Stop();
    CloseFd(output_);
}

int CommandProcess::TakeOutput() {
    const int fd = output_;
    output_ = -1;
    return fd;
}

void CommandProcess::RequestStop() {
    if (stopRequested_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    const char byte = 1;
    // The pipe is empty before this one byte, so the write cannot block.
    while (write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
}

void CommandProcess::Relay() {
    // A reader that gave up closes its end; the write then fails with EPIPE instead of ending
    // the whole program with SIGPIPE (the signal is only ever pending for this thread).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    char buffer[RelayChunk];
    bool outputOpen = true;
    bool errorOpen = true;
    while ((outputOpen || errorOpen) && !StopRequested()) {
        pollfd fds[3] = {{stopRead_, POLLIN, 0},
                         {outputOpen ? childOut_ : -1, POLLIN, 0},
                         {errorOpen ? childErr_ : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = read(childErr_, buffer, sizeof buffer);
            if (n > 0) {
                KeepError(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                errorOpen = false;
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = read(childOut_, buffer, sizeof buffer);
            if (n > 0) {
                if (!PassOn(buffer, static_cast<std::size_t>(n))) {
                    outputOpen = false;
                }
            } else if (n == 0 || errno != EINTR) {
                outputOpen = false;
            }
            if (!outputOpen) {
                CloseFd(relayOut_);  // the reader sees the end of the stream
            }
        }
    }
    CloseFd(relayOut_);
}

bool CommandProcess::PassOn(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(relayOut_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;  // the reader has gone
        }
        // Our pipe is full: wait for room, or for a stop.
        pollfd fds[2] = {{stopRead_, POLLIN, 0}, {relayOut_, POLLOUT, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[0].revents != 0) {
            return false;
        }
    }
    return true;
}

void CommandProcess::KeepError(const char* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(errorGuard_);
        errorTail_.append(data, size);
        if (errorTail_.size() > ErrorTailBytes) {
            errorTail_.erase(0, errorTail_.size() - ErrorTailBytes);
        }
    }
    if (!onErrorLine_) {
        return;
    }
    // Only the relay, or Stop once the relay has been joined, gets here: one caller at a time.
    const std::string_view bytes(data, size);
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos;
         end = bytes.find('\n', start)) {
        partialLine_.append(bytes.substr(start, end - start));
        onErrorLine_(partialLine_);
        partialLine_.clear();
        start = end + 1;
    }
    // A line without end is kept only up to the tail's size: nothing a command writes grows it
    // without bound.
    partialLine_.append(
        bytes.substr(start, ErrorTailBytes - std::min(ErrorTailBytes, partialLine_.size())));
}

bool CommandProcess::Exited() {
    if (exited_ || pid_ < 0) {
        return true;
    }
    siginfo_t info{};
    // WNOWAIT: the command stays a zombie, so its process group id cannot be taken by another
    // process before the group has been signalled.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        exited_ = errno == ECHILD;
        return exited_;
    }
    if (info.si_pid == 0) {
        return false;
    }
    exited_ = true;
    exitCode_ = info.si_code;
    exitValue_ = info.si_status;
    return true;
}

bool CommandProcess::WaitExit(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!Exited()) {
        if (StopRequested() || std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(ExitPollPause);
    }
    return true;
}

void CommandProcess::Stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    RequestStop();
    if (pid_ > 0 && !reaped_) {
        if (!Exited()) {
            kill(-pid_, SIGTERM);
            const auto until = std::chrono::steady_clock::now() + StopGrace;
            while (!Exited() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(ExitPollPause);
            }
        }
        // Whatever of the group is left (the command's own children) goes too; the unreaped
        // leader keeps the group id from being reused meanwhile.
        kill(-pid_, SIGKILL);
        int status = 0;
        pid_t reaped = -1;
        while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == pid_ && !exited_) {
            exited_ = true;
            exitCode_ = WIFEXITED(status) ? CLD_EXITED : CLD_KILLED;
            exitValue_ = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
        }
        reaped_ = true;
    }
    if (relay_.joinable()) {
        relay_.join();
    }
    // What the command wrote to standard error before it went and the relay did not take yet.
    fcntl(childErr_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(childErr_, buffer, sizeof buffer)) > 0) {
        KeepError(buffer, static_cast<std::size_t>(n));
    }
    CloseFd(childOut_);
    CloseFd(childErr_);
    CloseFd(relayOut_);
    CloseFd(stopRead_);
    CloseFd(stopWrite_);
}

std::string CommandProcess::ExitText() const {
    if (!exited_) {
        return {};
    }
    if (exitCode_ == CLD_EXITED) {
        return "exit status " + std::to_string(exitValue_);
    }
    const char* name = sigabbrev_np(exitValue_);
    return "signal " + std::to_string(exitValue_) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

std::string CommandProcess::ErrorTail(int lines) const {
    std::string tail;
    {
        std::lock_guard<std::mutex> lock(errorGuard_);
        tail = errorTail_;
    }
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
        tail.pop_back();
    }
    // Back from the end over `lines` line breaks; the text after the last one found is kept.
    std::size_t start = tail.size();
    for (int kept = 0; kept < lines; ++kept) {
        const std::size_t newline = start == 0 ? std::string::npos : tail.rfind('\n', start - 1);
        if (newline == std::string::npos) {
            return tail;
        }
        start = newline;
    }
    return tail.substr(start + 1);
}

}  // namespace quillon
