// The capture helper as the window sees it, played by small scripts: each failed step it reports
// comes back as that step's failure, a helper that cannot start or never answers fails every
// step, an open capture hands over its drop counts until it is stopped, and a failure reported
// while capturing ends the capture with its code.
#include "core/sources/HelperSource.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/capture/CaptureSession.h"

#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// An empty pcap stream (link type Ethernet), in octal escapes for the shell's printf.
constexpr const char* PcapHeader =
    "printf '\\324\\303\\262\\241\\002\\000\\004\\000\\000\\000\\000\\000\\000\\000\\000\\000"
    "\\377\\377\\000\\000\\001\\000\\000\\000'\n";

// Each fake helper is a shell script in a temporary folder, so every case can play a different
// helper.
class HelperSourceTest : public ::testing::Test {
  protected:
    // A helper named `name` that runs `body` as a shell script, whatever its arguments.
    std::string FakeHelper(const std::string& body, const std::string& name = "quillon-capture") {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // Mode 0755 sets the execute bit HelperSource needs to start the script.
        chmod(path.c_str(), 0755);
        return path;
    }

    HelperTarget Lo() const {
        HelperTarget target;
        target.Interface = "lo";
        return target;
    }

    quillon::test::TempFolder temp_{"helper"};
    std::string dir_ = temp_.Path();
};

TEST_F(HelperSourceTest, EachReportedFailureFailsItsOwnStepAndTheFirstGivesTheReason) {
    // Error is the text of the first reported failure. Filtered and Admitted default to true, so
    // only the filter and limit cases set them.
    struct Case {
        const char* Reports;
        bool Created, Bound, ReceivingAll;
        const char* Error;
        bool Filtered = true;
        bool Admitted = true;
    };
    // Created and Bound stay true unless their own step, or an earlier one, is reported failed.
    // ReceivingAll is false in each case, and the later reports in the first two cases do not
    // replace the first reason.
    const Case cases[] = {
        {"failed step=create errno=1: socket(AF_PACKET): Operation not permitted\n"
         "quillon-capture: failed step=bind errno=0: no capture socket was created\n"
         "quillon-capture: failed step=receive-all errno=0: no capture socket was created",
         false, false, false, "socket(AF_PACKET): Operation not permitted"},
        {"failed step=bind errno=19: no interface is named eth9\n"
         "quillon-capture: failed step=receive-all errno=0: the capture is not bound",
         true, false, false, "no interface is named eth9"},
        {"failed step=receive-all errno=1: promiscuous mode refused", true, true, false,
         "promiscuous mode refused"},
        {"failed step=drop-privileges errno=1: could not drop capabilities", true, true, false,
         "could not drop capabilities"},
        {"failed step=filter errno=0: syntax error in filter expression", true, true, false,
         "syntax error in filter expression", false},
        {"failed step=limit errno=0: too many captures at once", true, true, false,
         "too many captures at once", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reports);
        // The quoted 'END' heredoc stops the shell from expanding the reports. "quillon-capture: "
        // is prepended only to the first line because the following lines already carry it, and
        // the reports go to stderr.
        const std::string helper = FakeHelper(
            "cat >&2 <<'END'\nquillon-capture: " + std::string(c.Reports) + "\nEND\nexit 1\n");
        HelperOpening opening;
        // A failed open returns no source, and the HelperOpening holds which steps passed.
        EXPECT_EQ(HelperSource::Open(helper, Lo(), opening), nullptr);
        EXPECT_EQ(opening.Created, c.Created);
        EXPECT_EQ(opening.Bound, c.Bound);
        EXPECT_EQ(opening.ReceivingAll, c.ReceivingAll);
        EXPECT_EQ(opening.Filtered, c.Filtered);
        EXPECT_EQ(opening.Admitted, c.Admitted);
        EXPECT_EQ(opening.Error, c.Error);
    }
}

// Compiling a long expression takes the helper its own time: once it says so, the wait is for
// the compile, not the first answer.
TEST_F(HelperSourceTest, AHelperCompilingTheExpressionIsWaitedForBeyondTheFirstAnswersWait) {
    struct Case {
        const char* Name;
        const char* Body;
        milliseconds CompileWait;
        bool Opens;
        const char* ErrorPart;
    };
    // The first case answers after 0.8 s, beyond the 200 ms first wait but within the 10 s compile
    // wait, so it opens. The second says it is compiling, then stays silent past 700 ms. The third
    // is silent past 200 ms, so the longer compile wait never applies to it.
    const Case cases[] = {
        {"compiles for longer than the first wait",
         "echo 'quillon-capture: working step=filter' >&2; sleep 0.8\n"
         "echo 'quillon-capture: ready link=1' >&2; exec sleep 30\n",
         milliseconds(10000), true, ""},
        {"compiles for longer than the compile's wait",
         "echo 'quillon-capture: working step=filter' >&2; exec sleep 30\n", milliseconds(700),
         false, "no answer within 700 ms of compiling"},
        {"says nothing", "sleep 0.8; echo 'quillon-capture: ready link=1' >&2; exec sleep 30\n",
         milliseconds(10000), false, "no answer within 200 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HelperOpening opening;
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<HelperSource> source =
            HelperSource::Open(FakeHelper(c.Body), Lo(), opening, milliseconds(200), c.CompileWait);
        EXPECT_EQ(source != nullptr, c.Opens) << opening.Error;
        // An empty ErrorPart matches any text, because find("") is 0.
        EXPECT_NE(opening.Error.find(c.ErrorPart), std::string::npos) << opening.Error;
        // The scripts end in sleep 30, so this bound shows Open gave up without waiting them out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST_F(HelperSourceTest, AHelperThatCannotStartEndsSilentlyOrNeverAnswersFailsEveryStep) {
    struct Case {
        const char* Name;
        std::string Helper;
        milliseconds Wait;
        const char* ErrorPart;
    };
    // A script without the execute bit fails to start with "Permission denied".
    const std::string notExecutable = dir_ + "/not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    chmod(notExecutable.c_str(), 0644);
    const Case cases[] = {
        {"missing", dir_ + "/missing", HelperSource::ReadyWait, "No such file or directory"},
        {"not executable", notExecutable, HelperSource::ReadyWait, "Permission denied"},
        {"ends without a report", FakeHelper("echo noise >&2; exit 4\n", "silent"),
         HelperSource::ReadyWait, "without a report (exit status 4)"},
        {"never answers", FakeHelper("exec sleep 30\n", "mute"), milliseconds(300), "no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HelperOpening opening;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(HelperSource::Open(c.Helper, Lo(), opening, c.Wait), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // No step counts as passed when the helper never reported, so all three flags stay false.
        EXPECT_FALSE(opening.Created || opening.Bound || opening.ReceivingAll);
        EXPECT_NE(opening.Error.find(c.ErrorPart), std::string::npos) << opening.Error;
    }
}

TEST_F(HelperSourceTest, AnOpenCaptureReportsItsDropsAndStopsWithItsWholeGroup) {
    const std::string pidFile = dir_ + "/pid";
    // The script writes an empty pcap stream on stdout, reports ready, starts a background sleep
    // whose pid goes to pidFile, then writes the drops report in two pieces 0.1 s apart.
    const std::string helper =
        FakeHelper(std::string(PcapHeader) +
                   "echo 'quillon-capture: ready link=1' >&2\n"
                   "sleep 30 & echo $! > '" +
                   pidFile +
                   "'\n"
                   "printf 'quillon-capture: drops=' >&2; sleep 0.1; echo 7 >&2\n"
                   "wait\n");
    HelperOpening opening;
    std::unique_ptr<HelperSource> source = HelperSource::Open(helper, Lo(), opening);
    ASSERT_NE(source, nullptr) << opening.Error;
    EXPECT_TRUE(opening.Created && opening.Bound && opening.ReceivingAll);
    std::uint64_t dropped = 0;
    // Polls up to 200 × 10 ms = 2 s until KernelDrops has a count to give.
    for (int i = 0; i < 200 && !source->KernelDrops(dropped); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(dropped, 7u) << "a report written in two pieces is read as one line";

    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0);
    // Destroying the source stops the helper along with the sleep it started.
    source.reset();
    // Gone, or a zombie until whoever inherited it reaps it.
    char state = 'Z';
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pidField, name;
    // The stat fields are the pid, the "(name)" and the state letter; "(sleep)" has no spaces, so
    // >> reads them in order.
    if (stat >> pidField >> name >> state) {
        EXPECT_EQ(state, 'Z') << "the helper's own children go with it";
    }
}

// A receive that fails in the helper ends the capture with the reason and the system's code, and
// the helper's exit, instead of a silent retry.
TEST_F(HelperSourceTest, AFailedReceiveEndsTheCaptureWithItsCodeAndTheHelpersExit) {
    // The script reports ready, then 0.2 s later reports a capture-step failure with errno 100,
    // and exits 1.
    const std::string helper = FakeHelper(
        "echo 'quillon-capture: ready link=1' >&2\n"
        "sleep 0.2\n"
        "echo 'quillon-capture: failed step=capture errno=100: The interface went down' >&2\n"
        "exit 1\n");
    PacketStore store;
    CaptureSession session(store);
    session.SetCaptureHelper(helper);
    ASSERT_TRUE(session.ResetCaptureStore(10));
    const HelperOpening opening = session.OpenAdapter({0, 0, 0, 0}, "lo");
    ASSERT_TRUE(opening.ReceivingAll) << opening.Error;
    session.State().Release();
    // Default options are enough here: no packet is ever sent, and only the end of the source
    // matters.
    session.StartWorker(CaptureOptions{}, {127, 0, 0, 1});
    // The 5 s limit keeps the loop from spinning forever if the end is never noticed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!session.SourceEnded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(session.SourceEnded());
    // The end text is the failure text with its code and the system's message for it, followed on
    // a second line by the helper's exit status.
    EXPECT_EQ(session.SourceEndText(),
              "Receiving failed: The interface went down (code 100: Network is down)\n"
              "The capture helper ended with exit status 1.");
}

}  // namespace
}  // namespace quillon
