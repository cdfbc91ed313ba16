// Commands as sources: the process in its own group with its exit status and standard error,
// the relay that a stop always reaches, and pcap streams (good, garbage, never starting) read
// through the worker into the store.
#include "core/sources/CommandSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/capture/CaptureSession.h"
#include "core/sources/CommandProcess.h"
#include "core/util/Format.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace quillon::testing;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Sh turns a script into an argv for /bin/sh -c, so a test can use pipes, redirections, traps and
// exec in one command.
std::vector<std::string> Sh(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

// kill with a negative pid and signal 0 probes the whole process group without sending anything.
// The group counts as gone only when the call fails with ESRCH; any other failure, such as EPERM,
// reads as still there.
bool GroupGone(pid_t group) {
    return kill(-group, 0) != 0 && errno == ESRCH;
}

// Seven lines go to standard error and one to standard output, then the shell exits with 3.
// WaitExit allows 5 seconds for that, and Stop runs before the exit text and error tail are read.
TEST(CommandProcess, ExitStatusAndTheLastLinesOfStandardErrorAreKept) {
    std::string error;
    auto process = CommandProcess::Start(
        Sh("for i in 1 2 3 4 5 6 7; do echo line $i >&2; done; echo out; exit 3"), error);
    ASSERT_TRUE(process) << error;
    EXPECT_TRUE(process->WaitExit(milliseconds(5000)));
    process->Stop();
    EXPECT_EQ(process->ExitText(), "exit status 3");
    EXPECT_EQ(process->ErrorTail(2), "line 6\nline 7");
    EXPECT_EQ(process->ErrorTail(20).substr(0, 6), "line 1");
}

TEST(CommandProcess, AProgramThatIsNotThereIsRefusedWithAReason) {
    std::string error;
    // Start itself fails for a program that cannot be found, and its error text carries the
    // system's message for ENOENT.
    EXPECT_FALSE(CommandProcess::Start({"quillon-no-such-program"}, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // An empty argv is refused as well.
    EXPECT_FALSE(CommandProcess::Start({}, error));
}

TEST(CommandProcess, StopEndsTheWholeGroupAndKillsWhatIgnoresTerm) {
    std::string error;
    // The ignored TERM passes on to both sleeps, since an ignored signal stays ignored across fork
    // and exec. Only the escalation to SIGKILL can end this group.
    auto process = CommandProcess::Start(Sh("trap '' TERM; sleep 600 & sleep 600; wait"), error);
    ASSERT_TRUE(process) << error;
    // The command's pid is taken as its process group id, because the command is started in a
    // group of its own.
    const pid_t group = process->Pid();
    // The pause gives the shell time to set its trap and start both sleeps before Stop runs.
    std::this_thread::sleep_for(milliseconds(100));
    const auto before = steady_clock::now();
    process->Stop();
    // Stop has to return within StopGrace plus 2 seconds of slack, so it cannot wait without limit
    // on a shell that ignores TERM.
    EXPECT_LT(steady_clock::now() - before, CommandProcess::StopGrace + milliseconds(2000));
    // The killed background child is gone once whoever adopted it has reaped it.
    const auto until = steady_clock::now() + std::chrono::seconds(5);
    while (!GroupGone(group) && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(GroupGone(group));
    // The exit text gives the signal both by number and by name.
    EXPECT_EQ(process->ExitText(), "signal 9 (SIGKILL)");
}

TEST(CommandProcess, TheOutputEndsAtOnceWhenAStopIsRequested) {
    std::string error;
    // exec turns the shell into sleep, so the output pipe stays open with nothing more written to
    // it after "first".
    auto process = CommandProcess::Start(Sh("echo first; exec sleep 600"), error);
    ASSERT_TRUE(process) << error;
    char buffer[64];
    // "first\n" is 6 bytes, and it arrives in one read.
    EXPECT_EQ(process->ReadOutput(buffer, sizeof buffer), 6);
    // While the main thread is blocked in the second ReadOutput, a second thread requests the stop
    // 50 ms later.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        process->RequestStop();
    });
    EXPECT_EQ(process->ReadOutput(buffer, sizeof buffer),
              0);  // woken by the stop, not by the command
    stopper.join();
}

// Each descriptor handed over arrives at its own number, also when the numbers it is given are
// the ones the other descriptors have here.
TEST(CommandProcess, DescriptorsHandedOverArriveAtTheirNumbersThoughTheyAreSwapped) {
    int p[2];
    int q[2];
    // Both pipes are close-on-exec, so only what Inherited names can reach the child.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(q, O_CLOEXEC), 0);
    CommandSetup setup;
    setup.ReadOutput = false;
    // Each pair maps a descriptor here to a number in the child: p[1] arrives at q[1]'s number and
    // q[1] at p[1]'s. Copying them in order would therefore overwrite one before it had been
    // moved.
    setup.Inherited = {{p[1], q[1]}, {q[1], p[1]}};
    // Writing to the child's descriptor that has q[1]'s number must land in pipe p, and the
    // reverse for q. /proc/self/fd makes this test Linux-only.
    const std::string script = "echo p > /proc/self/fd/" + std::to_string(q[1]) +
                               "; echo q > /proc/self/fd/" + std::to_string(p[1]);
    std::string error;
    int code = 0;
    auto process = CommandProcess::Start(Sh(script), error, code, {}, setup);
    ASSERT_TRUE(process) << error;
    EXPECT_TRUE(process->WaitExit(milliseconds(5000)));
    process->Stop();
    // The write ends are closed here after the child has exited. A pipe that got nothing then
    // returns 0 from read instead of blocking.
    close(p[1]);
    close(q[1]);
    // The buffers are zero-filled so EXPECT_STREQ sees terminated strings after a 2-byte read.
    char fromP[16] = {};
    char fromQ[16] = {};
    EXPECT_EQ(read(p[0], fromP, sizeof fromP), 2);
    EXPECT_EQ(read(q[0], fromQ, sizeof fromQ), 2);
    EXPECT_STREQ(fromP, "p\n");
    EXPECT_STREQ(fromQ, "q\n");
    close(p[0]);
    close(q[0]);
}

// The fixture runs a command through a CaptureSession into its own store, inside a temporary
// folder. TearDown terminates the worker so no test leaves a command or thread behind.
class CommandCapture : public ::testing::Test {
  protected:
    void TearDown() override { session_.TerminateWorker(); }

    ::testing::AssertionResult Start(const std::vector<std::string>& argv) {
        // The store is reset and the command is started before the worker. A command that fails
        // returns LastLayerError without any worker being started.
        session_.ResetCaptureStore(10);
        if (!session_.StartCommand(argv))
            return ::testing::AssertionFailure() << session_.LastLayerError();
        session_.State().Release();
        session_.StartWorker(CaptureOptions{}, {198, 18, 0, 1});
        return ::testing::AssertionSuccess();
    }
    bool WaitForEnd() {
        // WaitForEnd polls every 5 ms for up to 20 seconds and reports whether the source ended in
        // time.
        const auto until = steady_clock::now() + std::chrono::seconds(20);
        while (!session_.SourceEnded() && steady_clock::now() < until)
            std::this_thread::sleep_for(milliseconds(5));
        return session_.SourceEnded();
    }

    // Members are initialised in declaration order. dir_ needs temp_ before it, and session_ takes
    // store_, which is declared ahead of it.
    quillon::test::TempFolder temp_{"cmd"};
    std::string dir_ = temp_.Path();
    PacketStore store_;
    CaptureSession session_{store_};
};

TEST_F(CommandCapture, ACommandThatCannotStartIsRefusedWithAReason) {
    // The same refusal as CommandProcess gives, seen here through the session's LastLayerError.
    EXPECT_FALSE(session_.StartCommand({"quillon-no-such-program"}));
    EXPECT_NE(session_.LastLayerError().find("No such file or directory"), std::string::npos)
        << session_.LastLayerError();
    EXPECT_FALSE(session_.StartCommand({}));
}

TEST_F(CommandCapture, APcapStreamIsRecordedAndItsEndTellsTheExitStatus) {
    // One UDP datagram is written 3000 times in Ethernet frames, frame i stamped with the base
    // stamp plus i.
    const auto datagram = MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 7, 8));
    std::vector<FileFrame> frames;
    for (int i = 0; i < 3000; ++i)
        frames.push_back({EthernetFrame(datagram), 1700000000000000 + i});
    WritePcap(dir_ + "/in.pcap", DLT_EN10MB, frames);
    ASSERT_TRUE(Start(Sh("cat '" + dir_ + "/in.pcap'; echo done >&2")));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(store_.PacketCount(), 3000);
    // Record(3000) is the last frame and carries stamp base + 2999, so store records are numbered
    // from 1.
    EXPECT_EQ(store_.Record(3000).TimestampUs, 1700000000002999);
    // The end text is the exit sentence, a newline, then the command's standard error tail.
    EXPECT_EQ(session_.SourceEndText(), "The command ended with exit status 0.\ndone");
}

TEST_F(CommandCapture, GarbageOnStandardOutputEndsWithAReasonAndTheCommandsErrors) {
    // 100000 random bytes do not form a capture header, and the shell exits with 255. The end text
    // must carry both the reader's reason and the command's own error line.
    ASSERT_TRUE(
        Start(Sh("echo 'Permission denied (publickey).' >&2; "
                 "head -c 100000 /dev/urandom; exit 255")));
    ASSERT_TRUE(WaitForEnd());
    const std::string text = session_.SourceEndText();
    EXPECT_NE(text.find("Not a capture file Quillon can read"), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied (publickey)."), std::string::npos) << text;
    EXPECT_EQ(store_.PacketCount(), 0);
}

TEST_F(CommandCapture, AStreamCutInsideARecordKeepsWhatCameBefore) {
    const auto datagram = MakeDatagram(Packet(ProtocolIcmp));
    WritePcap(dir_ + "/in.pcap", DLT_RAW, {{datagram, 1}, {datagram, 2}});
    // 80 bytes of the two-record file hold the first record but end inside the second, as the
    // expected count of 1 shows.
    ASSERT_TRUE(Start(Sh("head -c 80 '" + dir_ + "/in.pcap'; exit 1")));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(store_.PacketCount(), 1);
    const std::string text = session_.SourceEndText();
    EXPECT_NE(text.find("Reading stopped after frame 1"), std::string::npos) << text;
    EXPECT_NE(text.find("exit status 1"), std::string::npos) << text;
}

// The worker waits for a header that never comes, then for records that never come: a stop
// reaches it in both waits, and the command's group goes.
TEST_F(CommandCapture, StopReachesAWorkerWaitingOnASilentCommand) {
    const auto datagram = MakeDatagram(Packet(ProtocolIcmp));
    WritePcap(dir_ + "/in.pcap", DLT_RAW, {{datagram, 1}});
    for (const std::string& script :
         {std::string("exec sleep 600"), "cat '" + dir_ + "/in.pcap'; exec sleep 600"}) {
        ASSERT_TRUE(Start(Sh(script)));
        // The 200 ms let the worker reach its wait before the stop.
        std::this_thread::sleep_for(milliseconds(200));
        const auto before = steady_clock::now();
        session_.TerminateWorker();
        // Three seconds is far below the 600-second sleep, so the stop must have interrupted the
        // wait.
        EXPECT_LT(steady_clock::now() - before, std::chrono::seconds(3)) << script;
        EXPECT_FALSE(session_.WorkerRunning());
    }
    // Start resets the store, so this count of 1 belongs to the second run's single frame.
    EXPECT_EQ(store_.PacketCount(), 1);
}

// A stream that pauses ends the worker's batch where it pauses: the datagrams that came are in the
// output file, counted, while the command still runs.
TEST_F(CommandCapture, DatagramsOfAStreamThatPausesReachTheFileWithoutWaitingForMore) {
    const auto datagram = MakeDatagram(Packet(ProtocolIcmp));
    WritePcap(dir_ + "/in.pcap", DLT_RAW, {{datagram, 1}, {datagram, 2}, {datagram, 3}});
    // The output file is opened before the store reset and the command, and the worker writes full
    // binary records into it.
    ASSERT_EQ(session_.OpenOutputFile(dir_ + "/out.bin", CaptureMode::BinaryFull),
              CaptureSession::OpenResult::Opened);
    session_.ResetCaptureStore(10);
    CaptureOptions options;
    options.Mode = CaptureMode::BinaryFull;
    options.DiskFlush = false;
    // exec sleep keeps the stream open after the three frames, so no end of stream can flush the
    // batch.
    ASSERT_TRUE(session_.StartCommand(Sh("cat '" + dir_ + "/in.pcap'; exec sleep 600")));
    session_.State().Release();
    session_.StartWorker(options, {198, 18, 0, 1});
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (store_.PacketCount() < 3 && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(store_.PacketCount(), 3) << "the datagrams wait in the batch for more traffic";
    // The command is still sleeping, so the source has not ended even though every frame arrived.
    EXPECT_FALSE(session_.SourceEnded());
    // The worker is terminated before the output file is closed.
    session_.TerminateWorker();
    session_.CloseOutputFile();
}

// The store is reset only for a stream that opened; a command that fails first says why with its
// own words first, and one run here that never sent a frame hints at the adapter list.
TEST_F(CommandCapture, AStreamOpensOnlyWithItsHeaderAndAFailureTellsItsCauseFirst) {
    const auto datagram = MakeDatagram(Packet(ProtocolIcmp));
    WritePcap(dir_ + "/in.pcap", DLT_RAW, {{datagram, 1}});
    // With the 0.3-second delay before the header, the stream must still be Opening right after
    // StartCommand returns.
    ASSERT_TRUE(session_.StartCommand(Sh("sleep 0.3; cat '" + dir_ + "/in.pcap'; exec sleep 600")));
    EXPECT_EQ(session_.CommandStreamState(), CaptureSession::CommandStream::Opening);
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    auto state = session_.CommandStreamState();
    // The loop polls every 5 ms, for up to 10 seconds, until the state leaves Opening.
    while (state == CaptureSession::CommandStream::Opening && steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(5));
        state = session_.CommandStreamState();
    }
    EXPECT_EQ(state, CaptureSession::CommandStream::Opened);
    // Dropping the pending source returns the state to None without a worker ever having started.
    session_.DropPendingSource();
    EXPECT_EQ(session_.CommandStreamState(), CaptureSession::CommandStream::None);

    struct Case {
        const char* Script;
        bool Hint;
    };
    // Both scripts fail without sending a frame. The second begins with the shell's no-op ':' so
    // ssh never runs; only its words in the script differ. As the RunsOnThisMachine cases below
    // show, those words make the command count as carried by ssh, so no hint is expected.
    const Case cases[] = {
        {"echo 'tcpdump: lo: You do not have permission to capture' >&2; exit 1", true},
        {": ssh host tcpdump; echo 'Host key verification failed.' >&2; exit 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Script);
        ASSERT_TRUE(session_.StartCommand(Sh(c.Script)));
        auto ended = session_.CommandStreamState();
        const auto deadline = steady_clock::now() + std::chrono::seconds(10);
        while (ended == CaptureSession::CommandStream::Opening && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(5));
            ended = session_.CommandStreamState();
        }
        ASSERT_EQ(ended, CaptureSession::CommandStream::Failed);
        const std::string text = session_.PendingEndText();
        // rfind with position 0 matches only at the start, so the text must begin with the exit
        // sentence.
        EXPECT_EQ(text.rfind("The command ended with exit status 1.\n", 0), 0u) << text;
        const std::size_t cause = text.find(c.Hint ? "permission" : "Host key");
        const std::size_t libpcap = text.find("Not a capture file");
        EXPECT_NE(cause, std::string::npos) << text;
        EXPECT_NE(libpcap, std::string::npos) << text;
        // The command's own words must come before the reader's "Not a capture file" reason.
        EXPECT_LT(cause, libpcap) << text;
        // "sudo -n" shows up only in the hint, so its presence must match Hint exactly.
        EXPECT_EQ(text.find("sudo -n") != std::string::npos, c.Hint) << text;
        // Once the failure text has been read the state is None again, so the next case can start
        // a command.
        EXPECT_EQ(session_.CommandStreamState(), CaptureSession::CommandStream::None);
    }
}

TEST(CommandSource, ItRunsHereUnlessSshCarriesIt) {
    // A plain tcpdump runs here, as does a shell pipeline with no ssh in it.
    EXPECT_TRUE(CommandSource::RunsOnThisMachine({"tcpdump", "-i", "lo", "-w", "-"}));
    EXPECT_TRUE(CommandSource::RunsOnThisMachine(Sh("sudo -n tcpdump -w - | cat")));
    // "sshd" as a filter word is not the ssh program.
    EXPECT_TRUE(CommandSource::RunsOnThisMachine({"tcpdump", "-w", "-", "port", "sshd"}));
    EXPECT_FALSE(CommandSource::RunsOnThisMachine({"ssh", "host", "tcpdump -w -"}));
    // A full path whose last part is ssh counts as ssh.
    EXPECT_FALSE(CommandSource::RunsOnThisMachine({"/usr/bin/ssh", "-T", "host"}));
    // ssh after && inside a shell script is still found.
    EXPECT_FALSE(CommandSource::RunsOnThisMachine(Sh("cd /tmp && ssh host 'tcpdump -w -'")));
}

// Started from elsewhere, a relative path in the command still lands in the program's folder.
TEST_F(CommandCapture, TheCommandRunsInTheProgramsFolder) {
    // The starting folder is saved, and the test moves into the temporary folder so a relative
    // path there would differ from the program's folder.
    char started[4096];
    ASSERT_NE(getcwd(started, sizeof started), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const std::string name = "quillon-command-folder-" + std::to_string(getpid());
    const bool began = Start(Sh("echo here > " + name + "; exit 0"));
    // WaitForEnd runs only if the start worked. The folder is restored before any assertion, so a
    // failure cannot leave the test process in the temporary folder.
    const bool ended = began && WaitForEnd();
    ASSERT_EQ(chdir(started), 0);
    ASSERT_TRUE(ended);
    // ProgramDir() is joined to the name with no separator, so it must end in one.
    const std::string landed = ProgramDir() + name;
    EXPECT_EQ(access(landed.c_str(), F_OK), 0) << landed;
    EXPECT_NE(access((dir_ + "/" + name).c_str(), F_OK), 0) << "not where it was started";
    // The file is removed from the program's folder once it has been checked.
    unlink(landed.c_str());
}

}  // namespace
}  // namespace quillon
