// The capture helper as the window runs it: loopback datagrams come through the shared ring whole
// and in order, Stop ends the helper at once, and a helper killed in the middle of a flood ends
// the capture within a second with its signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/capture/CaptureSession.h"
#include "core/sources/CommandProcess.h"
#include "tests/core/capture/LiveNet.h"

namespace quillon {
namespace {

using namespace live;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The pids of this process's children.
std::vector<pid_t> Children() {
    // Reads the children file of the main thread under /proc/self/task, which lists child pids
    // separated by spaces.
    std::vector<pid_t> children;
    std::ifstream tasks("/proc/self/task/" + std::to_string(getpid()) + "/children");
    // Reading stops at the first failed extraction, so a missing or empty file gives no children.
    for (pid_t pid = 0; tasks >> pid;)
        children.push_back(pid);
    return children;
}

class HelperRing : public testing::Test {
  protected:
    void SetUp() override {
        // Without capture rights the tests are skipped rather than failed.
        if (!CanCapture())
            GTEST_SKIP() << NoRightsMessage;
        session_.SetCaptureHelper(QUILLON_CAPTURE_HELPER);
        ASSERT_TRUE(session_.ResetCaptureStore(64));
        const HelperOpening opening = session_.OpenAdapter({0, 0, 0, 0}, "lo");
        // EPERM from the helper means the built binary lacks the capability, which is an
        // environment problem, not a test failure.
        if (opening.Errno == EPERM)
            GTEST_SKIP() << "the built helper has no capability (setcap cap_net_raw=ep on it)";
        ASSERT_TRUE(opening.ReceivingAll) << OpeningFailureText(opening);
        // The helper must be this process's only child, so its pid can be taken as the one to kill
        // or watch.
        const std::vector<pid_t> children = Children();
        ASSERT_EQ(children.size(), 1u);
        helper_ = children.front();
        CaptureOptions options;
        options.Settings.AddressMode = AddressFilterMode::DirectIp;
        options.Settings.Direction = FilterDirection::InputOutput;
        options.Settings.IpText = Server;
        session_.State().Release();
        // Filtering on Server in both directions keeps other loopback traffic out of the count.
        session_.StartWorker(options, {127, 0, 0, 1});
    }
    void TearDown() override { session_.TerminateWorker(); }

    // Any 127/8 address reaches lo without extra setup.
    static constexpr const char* Server = "127.83.0.2";
    PacketStore store_;
    CaptureSession session_{store_};
    pid_t helper_ = -1;
};

TEST_F(HelperRing, DatagramsArriveWholeAndInOrderAndStopEndsTheHelperAtOnce) {
    constexpr int Datagrams = 300;
    const Fd sink = UdpSink(Server, 9100);
    const Fd sender = BoundSocket(SOCK_DGRAM, 0, "127.83.0.1", 0);
    for (int i = 0; i < Datagrams; ++i)
        SendUdp(sender, Server, 9100, Bytes(static_cast<std::size_t>(1 + i * 47 % 1400), 'r'));
    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() >= Datagrams; })) << store_.PacketCount();
    for (int i = 0; i < Datagrams; ++i)
        ASSERT_EQ(store_.Record(i + 1).Length, 28 + 1 + i * 47 % 1400) << i;
    EXPECT_FALSE(session_.SourceEnded()) << session_.SourceEndText();

    const auto before = steady_clock::now();
    session_.TerminateWorker();
    // Stop must not wait out CommandProcess::StopGrace for this helper.
    EXPECT_LT(steady_clock::now() - before, CommandProcess::StopGrace) << "no wait for a grace";
    // /proc/PID/stat stays while the process is a zombie, so its absence shows the helper was also
    // reaped.
    EXPECT_TRUE(
        WaitFor([&] { return !std::ifstream("/proc/" + std::to_string(helper_) + "/stat"); },
                milliseconds(1000)))
        << "the helper ends and is reaped at once";
}

TEST_F(HelperRing, AHelperKilledMidFloodEndsTheCaptureWithinASecondWithItsSignal) {
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const Fd sink = UdpSink(Server, 9101);
        const Fd sender = BoundSocket(SOCK_DGRAM, 0, "127.83.0.1", 0);
        const Bytes payload(200, 'f');
        while (flooding)
            SendUdp(sender, Server, 9101, payload);
    });
    // The flood must be filling the ring when the kill lands.
    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() > 1000; }));
    ASSERT_EQ(kill(helper_, SIGKILL), 0);
    const auto killed = steady_clock::now();
    // The 5 s wait only keeps a broken test from hanging; the bound that is checked is one second.
    const bool ended = WaitFor([&] { return session_.SourceEnded(); }, milliseconds(5000));
    const auto took = steady_clock::now() - killed;
    // The flood thread is joined before any ASSERT can return, since destroying a joinable
    // std::thread terminates the process.
    flooding = false;
    flood.join();
    ASSERT_TRUE(ended);
    EXPECT_LT(took, milliseconds(1000));
    EXPECT_NE(session_.SourceEndText().find("The capture helper ended with signal 9 (SIGKILL)."),
              std::string::npos)
        << session_.SourceEndText();
}

}  // namespace
}  // namespace quillon
