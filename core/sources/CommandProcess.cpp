#include "core/sources/CommandProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace quillon {

namespace {

// Descriptors handed to a command are copied above this number first; the numbers they get in
// the command lie below it.
constexpr int InheritedAbove = 64;
// Longest wait for the killed members of a command's group to be gone.
constexpr std::chrono::milliseconds GroupSettleWait{200};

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

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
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

// True while a process of group `group` other than zombies is left: killed members take a moment
// to go.
bool GroupStillRuns(pid_t group) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    bool runs = false;
    while (const dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        FILE* stat = std::fopen(path.c_str(), "re");
        if (stat == nullptr) {
            continue;
        }
        char line[512] = {};
        const std::size_t n = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        // "pid (name) S ppid pgrp ...": the name may hold anything, so read after its last ')'.
        const char* close = std::strrchr(line, ')');
        char state = 0;
        int parent = 0;
        int processGroup = 0;
        if (n > 0 && close != nullptr &&
            std::sscanf(close + 1, " %c %d %d", &state, &parent, &processGroup) == 3 &&
            processGroup == group && state != 'Z' && state != 'X') {
            runs = true;
            break;
        }
    }
    closedir(processes);
    return runs;
}

int PollRestarting(pollfd* fds, nfds_t count, int timeoutMs) {
    int ready = 0;
    while ((ready = poll(fds, count, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready;
}

// The stdio stream's read function: the process's output as ReadOutput gives it.
struct OutputCookie {
    CommandProcess* Process;
    std::function<void()> BeforeWait;
};

ssize_t ReadCookie(void* cookie, char* buffer, std::size_t size) {
    auto* output = static_cast<OutputCookie*>(cookie);
    return output->Process->ReadOutput(buffer, size, output->BeforeWait);
}

int CloseCookie(void* cookie) {
    delete static_cast<OutputCookie*>(cookie);
    return 0;
}

}  // namespace

std::unique_ptr<CommandProcess> CommandProcess::Start(const std::vector<std::string>& argv,
                                                      std::string& error, int& errorCode,
                                                      ErrorLineHandler onErrorLine,
                                                      const CommandSetup& setup) {
    errorCode = 0;
    if (argv.empty() || argv.front().empty()) {
        error = "No command was given.";
        errorCode = EINVAL;
        return nullptr;
    }
    std::unique_ptr<CommandProcess> process(new CommandProcess);
    process->onErrorLine_ = std::move(onErrorLine);
    int outWrite = -1;
    int errWrite = -1;
    if (!process->stopEvent_.Valid() ||
        (setup.ReadOutput && !MakePipe(process->childOut_, outWrite)) ||
        !MakePipe(process->childErr_, errWrite)) {
        errorCode = errno;
        error = "No pipe for the command: " + ErrnoText(errorCode);
        CloseFd(outWrite);
        CloseFd(errWrite);
        return nullptr;
    }
    if (setup.ReadOutput) {
        // Room for bursts; where the system refuses the size, the default pipe still works.
        fcntl(process->childOut_, F_SETPIPE_SZ, PipeBytes);
        SetNonBlocking(process->childOut_);
    }
    SetNonBlocking(process->childErr_);

    SpawnSetup spawn;
    if (setup.Input >= 0) {
        posix_spawn_file_actions_adddup2(&spawn.actions, setup.Input, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (setup.ReadOutput) {
        posix_spawn_file_actions_adddup2(&spawn.actions, outWrite, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&spawn.actions, errWrite, STDERR_FILENO);
    // dup2 clears close-on-exec on the copy: these, and only these, reach the command. The
    // actions run in order, so each is copied from a duplicate above every number given first:
    // a descriptor of ours at a number another one is put at would be overwritten before its
    // own turn.
    std::vector<int> above;
    for (const auto& [ours, theirs] : setup.Inherited) {
        above.push_back(fcntl(ours, F_DUPFD_CLOEXEC, InheritedAbove));
        if (above.back() < 0) {
            errorCode = errno;
            error = "No descriptor for the command: " + ErrnoText(errorCode);
            for (int& fd : above) {
                CloseFd(fd);
            }
            CloseFd(outWrite);
            CloseFd(errWrite);
            return nullptr;
        }
        posix_spawn_file_actions_adddup2(&spawn.actions, above.back(), theirs);
    }
    if (!setup.WorkingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&spawn.actions, setup.WorkingDirectory.c_str());
    }
    // A session of its own: the group can be signalled as one, and a terminal of ours never
    // stops it for reading.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attributes, args.data(), environ);
    CloseFd(outWrite);
    CloseFd(errWrite);
    for (int& fd : above) {
        CloseFd(fd);
    }
    if (spawned != 0) {
        errorCode = spawned;
        error = "The command " + argv.front() + " cannot be started: " + ErrnoText(spawned);
        return nullptr;
    }
    process->pid_ = pid;
    // The child is ours and unreaped: its pid cannot be taken by another process meanwhile.
    // By the system call: the C library's header of this release declares it for C alone.
    process->pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process->pidFd_ < 0) {
        errorCode = errno;
        error = "The command " + argv.front() + " cannot be watched: " + ErrnoText(errorCode);
        return nullptr;  // the destructor ends it
    }
    fcntl(process->pidFd_, F_SETFD, FD_CLOEXEC);
    return process;
}

CommandProcess::~CommandProcess() {
    if (ender_.joinable()) {
        ender_.join();
    } else {
        Stop();
    }
    CloseDescriptors();
}

void CommandProcess::CloseDescriptors() {
    CloseFd(childOut_);
    CloseFd(childErr_);
    CloseFd(pidFd_);
}

void CommandProcess::RequestStop() {
    if (!stopRequested_.exchange(true, std::memory_order_acq_rel)) {
        stopEvent_.Signal();
    }
}

ssize_t CommandProcess::ReadOutput(void* buffer, std::size_t size,
                                   const std::function<void()>& beforeWait) {
    bool commandGone = false;
    for (;;) {
        if (StopRequested() || childOut_ < 0) {
            return 0;
        }
        const ssize_t n = read(childOut_, buffer, size);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return -1;
        }
        // The command is gone and nothing it wrote is left: the output has ended, though a
        // descendant of it may still hold the pipe open.
        if (commandGone) {
            return 0;
        }
        if (beforeWait) {
            beforeWait();
        }
        pollfd fds[4] = {{stopEvent_.Fd(), POLLIN, 0},
                         {childOut_, POLLIN, 0},
                         {childErr_, POLLIN, 0},
                         {pidFd_, POLLIN, 0}};
        if (PollRestarting(fds, 4, -1) < 0) {
            return -1;
        }
        if (fds[2].revents != 0) {
            ReadErrors();
        }
        // Read once more before taking the end: what it wrote before it went is in the pipe.
        commandGone = fds[3].revents != 0;
    }
}

FILE* CommandProcess::OpenOutputStream(std::function<void()> beforeWait) {
    auto* cookie = new OutputCookie{this, std::move(beforeWait)};
    cookie_io_functions_t functions{};
    functions.read = ReadCookie;
    functions.close = CloseCookie;
    FILE* stream = fopencookie(cookie, "r", functions);
    if (stream == nullptr) {
        delete cookie;
    }
    return stream;
}

void CommandProcess::ReadErrors() {
    char buffer[4096];
    ssize_t n = 0;
    while (childErr_ >= 0 &&
           ((n = read(childErr_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) {
            KeepError(buffer, static_cast<std::size_t>(n));
        }
    }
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
    std::lock_guard<std::mutex> lock(exitGuard_);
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (StopRequested() || left.count() <= 0) {
            return false;
        }
        pollfd fds[3] = {{pidFd_, POLLIN, 0}, {stopEvent_.Fd(), POLLIN, 0}, {childErr_, POLLIN, 0}};
        PollRestarting(fds, 3, static_cast<int>(left.count()) + 1);
        if (fds[2].revents != 0) {
            ReadErrors();
        }
    }
    return true;
}

void CommandProcess::SignalGroup(int signal) {
    // Before reaping the leader stays a zombie, so the group id is still the command's.
    if (pid_ > 0 && !finished_.load(std::memory_order_acquire)) {
        kill(-pid_, signal);
    }
}

void CommandProcess::EndGroup() {
    if (pid_ <= 0) {
        finished_.store(true, std::memory_order_release);
        return;
    }
    if (!Exited()) {
        kill(-pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + StopGrace;
        while (!Exited()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd fds[2] = {{pidFd_, POLLIN, 0}, {childErr_, POLLIN, 0}};
            PollRestarting(fds, 2, static_cast<int>(left.count()) + 1);
            if (fds[1].revents != 0) {
                ReadErrors();
            }
        }
    }
    // Whatever of the group is left (the command's own children) goes too; the unreaped leader
    // keeps the group id from being reused meanwhile, and is reaped once the rest has gone.
    kill(-pid_, SIGKILL);
    const auto settle = std::chrono::steady_clock::now() + GroupSettleWait;
    while (GroupStillRuns(pid_) && std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(exitGuard_);
        if (reaped == pid_ && !exited_) {
            exited_ = true;
            exitCode_ = WIFEXITED(status) ? CLD_EXITED : CLD_KILLED;
            exitValue_ = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
        }
    }
    // What the command wrote to standard error before it went and nobody took yet.
    ReadErrors();
    finished_.store(true, std::memory_order_release);
}

void CommandProcess::Stop() {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    RequestStop();
    EndGroup();
}

void CommandProcess::StopSoon() {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    RequestStop();
    // The request goes out now; only the wait for it is left to the thread.
    if (pid_ > 0 && !Exited()) {
        kill(-pid_, SIGTERM);
    }
    ender_ = std::thread([this] { EndGroup(); });
}

std::string CommandProcess::ExitText() const {
    std::lock_guard<std::mutex> lock(exitGuard_);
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

bool CommandProcess::ExitedWithFailure() const {
    std::lock_guard<std::mutex> lock(exitGuard_);
    return exited_ && (exitCode_ != CLD_EXITED || exitValue_ != 0);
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
