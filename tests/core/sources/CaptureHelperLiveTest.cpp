// The capture helper as a process: each failing step reports itself, and an open capture gives
// up every capability and streams pcap that tcpdump reads.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/sources/HelperLimit.h"
#include "core/sources/HelperReport.h"
#include "core/util/Privilege.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace live;

// A started helper: its process, the read end of its error output, and what was read from it.
class HelperProcess {
  public:
    // Starts the helper with `arguments`, its standard output on `output`; `beforeExec` runs in
    // the child before the exec (and may exec on its own) and ends it with status 99 when it
    // returns false.
    HelperProcess(const std::vector<std::string>& arguments, int output,
                  const std::function<bool()>& beforeExec = {}) {
        int errors[2];
        if (pipe2(errors, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(output, STDOUT_FILENO);
            dup2(errors[1], STDERR_FILENO);
            if (beforeExec && !beforeExec()) {
                _exit(99);
            }
            std::vector<char*> argv{const_cast<char*>(QUILLON_CAPTURE_HELPER)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(98);
        }
        close(errors[1]);
        errors_ = Fd(errors[0]);
    }
    ~HelperProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }

    pid_t Pid() const { return pid_; }

    // Reads error output until a report of `kind` came (true) or the output ended (false).
    bool WaitForReport(HelperReport::Kind kind) {
        for (;;) {
            for (const HelperReport& report : Reports()) {
                if (report.What == kind) {
                    return true;
                }
            }
            if (!ReadSome()) {
                return false;
            }
        }
    }

    // Waits for the end of the process and its error output; its exit status, -1 after a signal.
    int Wait() {
        while (ReadSome()) {
        }
        if (!status_) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return *status_;
    }

    // The exit status once the process ended within `limit` (-1 after a signal); none when it
    // still runs.
    std::optional<int> EndedWithin(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    std::vector<HelperReport> Reports() const {
        std::vector<HelperReport> reports;
        std::size_t start = 0;
        for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (auto report = ParseHelperReport(text_.substr(start, end - start + 1))) {
                reports.push_back(*report);
            }
        }
        return reports;
    }
    const std::string& Text() const { return text_; }

  private:
    bool ReadSome() {
        pollfd ready{errors_.get(), POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(errors_.get(), buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        text_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    Fd errors_;
    std::string text_;
    std::optional<int> status_;
};

// The value of a line of /proc/<pid>/status, empty when missing.
std::string StatusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
        }
    }
    return {};
}

// Descriptors of `pid` beyond the standard three that stay open across exec.
std::vector<std::string> InheritableDescriptors(pid_t pid) {
    std::vector<std::string> open;
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
    for (const auto& entry : std::filesystem::directory_iterator(fdinfo)) {
        if (std::stoi(entry.path().filename().string()) <= 2) {
            continue;
        }
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0 &&
                (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0) {
                open.push_back(entry.path().filename().string());
            }
        }
    }
    return open;
}

std::vector<HelperStep> FailedSteps(const HelperProcess& helper) {
    std::vector<HelperStep> steps;
    for (const HelperReport& report : helper.Reports()) {
        if (report.What == HelperReport::Kind::Failed) {
            steps.push_back(report.Step);
        }
    }
    return steps;
}

class CaptureHelper : public testing::Test {
  protected:
    void SetUp() override {
        if (!CanCapture()) {
            GTEST_SKIP() << NoRightsMessage;
        }
        output_ = Fd(
            open((dir_ + "/stream.pcap").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(output_);
    }
    std::string StreamPath() const { return dir_ + "/stream.pcap"; }

    quillon::test::TempFolder temp_{"helper"};
    std::string dir_ = temp_.Path();
    Fd output_;
};

TEST_F(CaptureHelper, EachFailingStepReportsItselfAndNothingIsStreamed) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<bool()> beforeExec;
        std::vector<HelperStep> failed;
        int firstErrno;  // of the first failed step
        int status;
    };
    // A copy carries no file capability: the built helper may have one (the window's tests
    // need it), and with the right gone from the bounding set the system would refuse to
    // start that one at all.
    const std::string plainHelper = dir_ + "/quillon-capture";
    std::filesystem::copy_file(QUILLON_CAPTURE_HELPER, plainHelper);
    const Case cases[] = {
        {"without CAP_NET_RAW nothing can be created, so nothing bound or switched",
         {"--interface", "lo"},
         [&plainHelper] {
             if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0) {
                 return false;
             }
             execl(plainHelper.c_str(), plainHelper.c_str(), "--interface", "lo", nullptr);
             return false;
         },
         {HelperStep::Create, HelperStep::Bind, HelperStep::ReceiveAll},
         EPERM,
         1},
        {"an interface that does not exist cannot be bound",
         {"--interface", "quillon-none0"},
         {},
         {HelperStep::Bind, HelperStep::ReceiveAll},
         ENODEV,
         1},
        {"an interface that is down cannot receive",
         {"--interface", "lo"},
         [] { return unshare(CLONE_NEWNET) == 0; },  // a new namespace's loopback is down
         {HelperStep::ReceiveAll},
         -1,
         1},
        {"an expression libpcap cannot compile fails a step of its own, after the others",
         {"--interface", "lo", "--filter", "udp and"},
         {},
         {HelperStep::Filter},
         0,
         1},
        {"a command line the helper does not know",
         {"--interface"},
         {},
         {HelperStep::Arguments},
         EINVAL,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ftruncate(output_.get(), 0), 0);
        HelperProcess helper(c.arguments, output_.get(), c.beforeExec);
        EXPECT_EQ(helper.Wait(), c.status) << helper.Text();
        EXPECT_EQ(FailedSteps(helper), c.failed) << helper.Text();
        std::vector<HelperReport> failures;
        for (const HelperReport& report : helper.Reports()) {
            if (report.What == HelperReport::Kind::Failed) {
                failures.push_back(report);
                EXPECT_FALSE(report.Text.empty()) << "a failure says why";
            }
        }
        if (c.firstErrno >= 0 && !failures.empty()) {
            EXPECT_EQ(failures.front().Errno, c.firstErrno) << helper.Text();
        }
        EXPECT_EQ(std::filesystem::file_size(StreamPath()), 0u);
    }
}

TEST_F(CaptureHelper, StreamsLoopbackDatagramsThatTcpdumpReadsWithoutAnyCapabilityLeft) {
    if (!Shell("command -v tcpdump")) {
        GTEST_SKIP() << "tcpdump is not installed";
    }
    HelperProcess helper({"--interface", "lo"}, output_.get());
    ASSERT_TRUE(helper.WaitForReport(HelperReport::Kind::Ready)) << helper.Text();

    // Open: the helper holds nothing any more, and nothing it holds outlives an exec.
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"}) {
        EXPECT_EQ(StatusField(helper.Pid(), set), "0000000000000000") << set;
    }
    EXPECT_EQ(StatusField(helper.Pid(), "NoNewPrivs"), "1");
    EXPECT_EQ(InheritableDescriptors(helper.Pid()), std::vector<std::string>());

    constexpr std::uint16_t Port = 47311;
    constexpr int Datagrams = 25;
    const Fd sink = UdpSink("127.0.0.1", Port);
    const Fd sender = BoundSocket(SOCK_DGRAM, 0, "127.0.0.1", 0);
    for (int i = 0; i < Datagrams; ++i) {
        SendUdp(sender, "127.0.0.1", Port, Bytes(100 + static_cast<std::size_t>(i) * 50, 'q'));
    }
    // Each batch is written as it comes; wait until the last datagram is in the file.
    const auto captured = [&] {
        FILE* lines = popen(("tcpdump -nr " + StreamPath() + " udp dst port " +
                             std::to_string(Port) + " 2>/dev/null | wc -l")
                                .c_str(),
                            "r");
        int count = -1;
        if (lines != nullptr) {
            if (fscanf(lines, "%d", &count) != 1) {
                count = -1;
            }
            pclose(lines);
        }
        return count;
    };
    EXPECT_TRUE(WaitFor([&] { return captured() == Datagrams; })) << captured();

    kill(helper.Pid(), SIGTERM);
    EXPECT_EQ(helper.Wait(), 0) << helper.Text();
    EXPECT_EQ(captured(), Datagrams);
    EXPECT_TRUE(FailedSteps(helper).empty()) << helper.Text();
    // The last report is the kernel's drop count.
    ASSERT_FALSE(helper.Reports().empty());
    EXPECT_EQ(helper.Reports().back().What, HelperReport::Kind::Drops);
    // The sizes tcpdump shows are the datagrams', so the frames went out whole.
    EXPECT_TRUE(Shell("tcpdump -nr " + StreamPath() + " 'udp dst port " + std::to_string(Port) +
                      " and udp[4:2] = " + std::to_string(8 + 100 + (Datagrams - 1) * 50) +
                      "' 2>/dev/null | grep -q ."));
}

// tcpdump on loopback with `expression`, writing to `path` unbuffered; running once it listens.
class Tcpdump {
  public:
    Tcpdump(const std::string& path, const std::string& expression) {
        int errors[2];
        if (pipe2(errors, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(errors[1], STDERR_FILENO);
            execlp("tcpdump", "tcpdump", "-i", "lo", "-U", "-n", "-w", path.c_str(),
                   expression.c_str(), nullptr);
            _exit(98);
        }
        close(errors[1]);
        errors_ = Fd(errors[0]);
    }
    ~Tcpdump() { Stop(); }
    bool WaitListening() {
        std::string text;
        char buffer[256];
        while (text.find("listening on") == std::string::npos) {
            const ssize_t n = read(errors_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    Fd errors_;
};

// The frames of `path` to or from `address` as tcpdump prints them, time stamps left out.
std::vector<std::string> FramesOf(const std::string& path, const std::string& address) {
    std::vector<std::string> frames;
    FILE* lines =
        popen(("tcpdump -t -n -r " + path + " host " + address + " 2>/dev/null").c_str(), "r");
    if (lines == nullptr) {
        return frames;
    }
    char line[512];
    while (fgets(line, sizeof line, lines) != nullptr) {
        frames.emplace_back(line);
    }
    pclose(lines);
    return frames;
}

TEST_F(CaptureHelper, AnExpressionKeepsExactlyWhatTcpdumpKeepsWithTheSameExpression) {
    if (!Shell("command -v tcpdump")) {
        GTEST_SKIP() << "tcpdump is not installed";
    }
    const std::string expression = "udp and not port 53 and len > 200";
    // An address of its own, so traffic of other programs on loopback is told apart.
    const std::string address = "127.0.0.77";
    const std::string tcpdumpPath = dir_ + "/tcpdump.pcap";
    Tcpdump tcpdump(tcpdumpPath, expression);
    ASSERT_TRUE(tcpdump.WaitListening());
    HelperProcess helper({"--interface", "lo", "--filter", expression}, output_.get());
    ASSERT_TRUE(helper.WaitForReport(HelperReport::Kind::Ready)) << helper.Text();

    // ICMP, TCP and UDP on several ports, around the length bound: a UDP frame on loopback is
    // 14 + 20 + 8 bytes and its data, so 158 bytes of data make a frame of exactly 200.
    const Fd sender = BoundSocket(SOCK_DGRAM, 0, address, 0);
    std::vector<Fd> sinks;
    for (const std::uint16_t port : {53, 5353, 9999}) {
        sinks.push_back(UdpSink(address, port));
        for (const std::size_t size : {10, 157, 158, 159, 400, 1400}) {
            SendUdp(sender, address, port, Bytes(size, 'u'));
        }
    }
    const Fd listener = BoundSocket(SOCK_STREAM, 0, address, 47312);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    TcpExchange(BoundSocket(SOCK_STREAM, 0, address, 0), listener, address, 47312,
                std::string(600, 't'));
    const Fd icmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, address, 0);
    SendPing(icmp, address, 7, 1, std::string(300, 'p'));

    // 2 ports x 3 sizes above the bound.
    const auto same = [&] {
        return FramesOf(StreamPath(), address).size() == 6 &&
               FramesOf(tcpdumpPath, address).size() == 6;
    };
    EXPECT_TRUE(WaitFor(same)) << FramesOf(StreamPath(), address).size() << " "
                               << FramesOf(tcpdumpPath, address).size();
    kill(helper.Pid(), SIGTERM);
    EXPECT_EQ(helper.Wait(), 0) << helper.Text();
    tcpdump.Stop();
    EXPECT_EQ(FramesOf(StreamPath(), address), FramesOf(tcpdumpPath, address));
}

TEST_F(CaptureHelper, EndsWhenTheReaderGoesAwayThoughNoTrafficCame) {
    int stream[2];
    ASSERT_EQ(pipe2(stream, O_CLOEXEC), 0);
    Fd reader(stream[0]);
    {
        Fd writer(stream[1]);
        // A quiet interface: loopback in a namespace of its own, switched up.
        HelperProcess helper({"--interface", "lo"}, writer.get(), [] {
            return unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
        });
        writer = Fd();
        ASSERT_TRUE(helper.WaitForReport(HelperReport::Kind::Ready)) << helper.Text();
        char header[24];
        ASSERT_EQ(read(reader.get(), header, sizeof header), 24);  // the pcap file header
        reader = Fd();
        EXPECT_EQ(helper.EndedWithin(std::chrono::seconds(5)), std::optional<int>(0))
            << "the helper went on without a reader";
    }
}

TEST_F(CaptureHelper, AWindowWithoutCapabilitiesStartsTheHelperWithItsFileCapabilityAlone) {
    // A copy of the helper granted cap_net_raw as the package grants it.
    const std::string helper = dir_ + "/quillon-capture";
    std::filesystem::copy_file(QUILLON_CAPTURE_HELPER, helper);
    if (!Shell("setcap cap_net_raw=ep " + helper)) {
        GTEST_SKIP() << "cannot set file capabilities here (setcap missing, or no xattrs in /tmp)";
    }
    struct Case {
        const char* name;
        std::function<bool()> window;  // what the starting process did first
        bool captures;
    };
    const Case cases[] = {
        {"root that dropped every capability", [] { return DropAllCapabilities(); }, true},
        {"a process that also forbade new privileges",
         [] { return DropAllCapabilities() && ForbidNewPrivileges(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int stream[2];
        ASSERT_EQ(pipe2(stream, O_CLOEXEC), 0);
        Fd reader(stream[0]);
        Fd writer(stream[1]);
        HelperProcess started({"--interface", "lo"}, writer.get(), [&] {
            if (!c.window()) {
                return false;
            }
            // Exec the granted copy, not the build's own helper.
            std::vector<char*> argv{const_cast<char*>(helper.c_str()),
                                    const_cast<char*>("--interface"), const_cast<char*>("lo"),
                                    nullptr};
            execv(argv[0], argv.data());
            return false;
        });
        writer = Fd();
        EXPECT_EQ(started.WaitForReport(HelperReport::Kind::Ready), c.captures) << started.Text();
        if (c.captures) {
            EXPECT_EQ(StatusField(started.Pid(), "CapEff"), "0000000000000000");
            kill(started.Pid(), SIGTERM);
            EXPECT_EQ(started.Wait(), 0) << started.Text();
        } else {
            EXPECT_EQ(started.Wait(), 1) << started.Text();
            const std::vector<HelperStep> failed = FailedSteps(started);
            ASSERT_FALSE(failed.empty()) << started.Text();
            EXPECT_EQ(failed.front(), HelperStep::Create) << started.Text();
        }
    }
}

// libpcap takes a filter the kernel refuses into user space and leaves the socket with none; the
// helper would then lock an empty socket and hand over every frame of the interface.
TEST_F(CaptureHelper, AFilterTheKernelRefusesFailsTheStartAndAnOrdinaryOneIsTaken) {
    {
        HelperProcess helper({"--interface", "lo", "--filter", "ip protochain 17"}, output_.get());
        EXPECT_EQ(helper.Wait(), 1) << helper.Text();
        EXPECT_EQ(FailedSteps(helper), std::vector<HelperStep>{HelperStep::Filter})
            << helper.Text();
        EXPECT_NE(helper.Text().find("the kernel refused the filter"), std::string::npos)
            << helper.Text();
        EXPECT_EQ(std::filesystem::file_size(StreamPath()), 0u);
    }
    HelperProcess helper({"--interface", "lo", "--filter", "ip proto 17"}, output_.get());
    ASSERT_TRUE(helper.WaitForReport(HelperReport::Kind::Ready)) << helper.Text();
    kill(helper.Pid(), SIGTERM);
    EXPECT_EQ(helper.Wait(), 0) << helper.Text();
}

TEST_F(CaptureHelper, EndsOnSigtermWhileItsReaderStalls) {
    int stream[2];
    ASSERT_EQ(pipe2(stream, O_CLOEXEC), 0);
    const Fd reader(stream[0]);  // never read
    Fd writer(stream[1]);
    HelperProcess helper({"--interface", "lo"}, writer.get());
    writer = Fd();
    ASSERT_TRUE(helper.WaitForReport(HelperReport::Kind::Ready)) << helper.Text();

    // More than the pipe and the helper's own buffer hold.
    constexpr std::uint16_t Port = 47313;
    const Fd sink = UdpSink("127.0.0.1", Port);
    const Fd sender = BoundSocket(SOCK_DGRAM, 0, "127.0.0.1", 0);
    // The pipe's pages are never quite packed: most of it taken is full.
    const int pipeBytes = fcntl(reader.get(), F_GETPIPE_SZ);
    const auto pipeFull = [&] {
        int waiting = 0;
        return ioctl(reader.get(), FIONREAD, &waiting) == 0 && waiting >= pipeBytes / 4 * 3;
    };
    for (int i = 0; i < 20000; ++i) {
        SendUdp(sender, "127.0.0.1", Port, Bytes(1400, 's'));
    }
    ASSERT_TRUE(WaitFor(pipeFull)) << "the stream never filled its pipe";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto signalled = std::chrono::steady_clock::now();
    kill(helper.Pid(), SIGTERM);
    EXPECT_EQ(helper.EndedWithin(std::chrono::seconds(1)), std::optional<int>(0))
        << "the helper went on past SIGTERM";
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
}

// The limit holds per user: helpers of an ordinary user (nobody here) beyond it are refused with
// a message before anything is opened, and processes of another user named as the helper take
// none of the user's places.
TEST_F(CaptureHelper, AUserBeyondTheHelperLimitIsRefusedWithAMessage) {
    // The helpers run as nobody: the folder and a copy granted the right as the package grants
    // it must be theirs to run.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string granted = dir_ + "/quillon-capture";
    std::filesystem::copy_file(QUILLON_CAPTURE_HELPER, granted);
    if (!Shell("setcap cap_net_raw=ep " + granted)) {
        GTEST_SKIP() << "cannot set file capabilities here (setcap missing, or no xattrs in /tmp)";
    }
    const uid_t nobody = 65534;
    const int limit = ReadMaxHelpersPerUser(CaptureConfigurationPath());
    const auto asNobody = [&] {
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            return false;
        }
        execl(granted.c_str(), granted.c_str(), "--interface", "lo", nullptr);
        return false;
    };
    // As many processes of another user as the limit, named as the helper is (its file's name,
    // cut to the kernel's 15 characters).
    const std::string name = std::filesystem::path(granted).filename().string().substr(0, 15);
    const std::string named = ReadyReportLine(1);
    const auto asOtherNamedAsTheHelper = [&] {
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody - 1, nobody - 1, nobody - 1) != 0 ||
            prctl(PR_SET_NAME, name.c_str()) != 0 ||
            write(STDERR_FILENO, named.data(), named.size()) < 0) {
            return false;
        }
        for (;;) {
            pause();
        }
    };
    std::vector<std::unique_ptr<HelperProcess>> others;
    for (int i = 0; i < limit; ++i) {
        others.push_back(std::make_unique<HelperProcess>(std::vector<std::string>{}, output_.get(),
                                                         asOtherNamedAsTheHelper));
        ASSERT_TRUE(others.back()->WaitForReport(HelperReport::Kind::Ready))
            << others.back()->Text();
    }

    std::vector<std::unique_ptr<HelperProcess>> running;
    std::vector<Fd> readers;
    for (int i = 0; i < limit; ++i) {
        int stream[2];
        ASSERT_EQ(pipe2(stream, O_CLOEXEC), 0);
        readers.emplace_back(stream[0]);
        const Fd writer(stream[1]);
        running.push_back(
            std::make_unique<HelperProcess>(std::vector<std::string>{}, writer.get(), asNobody));
        ASSERT_TRUE(running.back()->WaitForReport(HelperReport::Kind::Ready))
            << i << ": " << running.back()->Text();
    }
    HelperProcess refused({}, output_.get(), asNobody);
    EXPECT_EQ(refused.Wait(), 1) << refused.Text();
    ASSERT_EQ(FailedSteps(refused), std::vector<HelperStep>{HelperStep::Limit}) << refused.Text();
    EXPECT_EQ(refused.Reports().front().Text, TooManyHelpersText(limit));

    // One ends, and its place is free for the next start at once.
    kill(running.front()->Pid(), SIGTERM);
    EXPECT_EQ(running.front()->Wait(), 0) << running.front()->Text();
    HelperProcess next({}, output_.get(), asNobody);
    EXPECT_TRUE(next.WaitForReport(HelperReport::Kind::Ready)) << next.Text();
    kill(next.Pid(), SIGTERM);
    EXPECT_EQ(next.Wait(), 0) << next.Text();
}

}  // namespace
}  // namespace quillon
