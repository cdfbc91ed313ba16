// What the window tells when a capture cannot start or stops on its own: each failed step with the
// system's text for its code (the rights hint decided by the code alone), the reason an output
// file cannot be made, and a helper or command that dies in the middle of a capture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstring>
#include <fstream>

#include "gui/program/Termination.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::WaitFor;

// An empty pcap stream (link type Ethernet), in octal escapes for the shell's printf.
constexpr const char* PcapHeader =
    "printf '\\324\\303\\262\\241\\002\\000\\004\\000\\000\\000\\000\\000\\000\\000\\000\\000"
    "\\377\\377\\000\\000\\001\\000\\000\\000'";

// The pids of this process's children.
std::vector<pid_t> Children() {
    // Reads the Linux procfs list for the task whose id equals the process id, which is the main
    // thread. The pids are space-separated and reading stops at the first failed extraction, so no
    // children gives an empty vector.
    std::vector<pid_t> children;
    std::ifstream tasks("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (pid_t pid = 0; tasks >> pid;)
        children.push_back(pid);
    return children;
}

// Each test gets its own temporary directory, and a helper count that gives every fake helper a
// distinct file name.
class CaptureErrors : public testing::MainWindowTest {
  protected:
    // A capture helper that runs `body` as a shell script, whatever its arguments.
    QString FakeHelper(const QString& body, QFile::Permissions permissions = QFile::ReadOwner |
                                                                             QFile::WriteOwner |
                                                                             QFile::ExeOwner) {
        // The running count gives helper1, helper2 and so on, so the cases built in one table
        // never overwrite each other's script.
        const QString path = dir_.filePath(QStringLiteral("helper%1").arg(++helpers_));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The shebang lets the file be executed directly, and `body` then runs under /bin/sh.
        QTextStream(&file) << "#!/bin/sh\n" << body;
        file.close();
        // Permissions are set after the file is written. Leaving out ExeOwner makes starting the
        // helper fail with EACCES, as in the fourth case.
        file.setPermissions(permissions);
        return path;
    }

    // Waits for the capture to end with a message on its own; how long that took after `since`.
    qint64 WaitForEndMessage(const QElapsedTimer& since) {
        // Waits up to 5000 ms. The elapsed time is returned even after a timeout, so a timeout
        // also fails the callers' under-1000 ms checks.
        EXPECT_TRUE(WaitFor([&] { return !Messages.empty(); }, 5000));
        return since.elapsed();
    }

    QTemporaryDir dir_;
    int helpers_ = 0;
};

TEST_F(CaptureErrors,
       AFailedStepShowsTheSystemsTextForItsCodeAndTheRightsHintOnlyForEpermOrEacces) {
    struct Case {
        const char* Name;
        QString Helper;
        QString FirstMessage;
        QString Reason;      // in the first box's informative text
        QString SystemText;  // the system's text for the code, also there
        bool Hint;
    };
    // The expected first-box text depends on the step: a step=create failure or a helper that
    // cannot run gives noRight, and step=bind gives noBind.
    const QString noRight = QString::fromUtf8("ソケットが作成できませんでした。");
    const QString noBind = QString::fromUtf8("bind 出来ませんでした。");
    // The hint follows the errno alone. Errno 1 (EPERM) and EACCES give CAP_NET_RAW, while the
    // third case gets none even though its reason text contains those words, because its code is
    // 19 (ENODEV).
    const Case cases[] = {
        {"a missing interface",
         FakeHelper("echo 'quillon-capture: failed step=bind errno=19: no interface is named "
                    "eth9' >&2; exit 1\n"),
         noBind, "no interface is named eth9", std::strerror(ENODEV), false},
        {"no capability",
         FakeHelper("echo 'quillon-capture: failed step=create errno=1: socket(AF_PACKET): "
                    "Operation not permitted' >&2; exit 1\n"),
         noRight, "socket(AF_PACKET)", std::strerror(EPERM), true},
        {"a reason that reads like a missing right, with another code",
         FakeHelper("echo 'quillon-capture: failed step=bind errno=19: Operation not permitted "
                    "or Permission denied' >&2; exit 1\n"),
         noBind, "Permission denied", std::strerror(ENODEV), false},
        {"a helper the user may not run",
         FakeHelper("exit 0\n", QFile::ReadOwner | QFile::WriteOwner), noRight, "cannot be started",
         std::strerror(EACCES), true},
    };
    // One adapter serves all cases. Each case clears the boxes and any termination request, swaps
    // in its helper and presses start (Button1).
    ChooseAdapter("lo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        ResetTerminateRequest();
        State().Session.SetCaptureHelper(c.Helper.toStdString());
        testing::Control<QPushButton>(*Form, "Button1")->click();
        ASSERT_FALSE(Messages.empty());
        EXPECT_EQ(Messages.front().Text, c.FirstMessage);
        const QString informative = Messages.front().Informative;
        EXPECT_TRUE(informative.contains(c.Reason)) << informative.toStdString();
        EXPECT_TRUE(informative.contains(c.SystemText)) << informative.toStdString();
        EXPECT_EQ(informative.contains("CAP_NET_RAW"), c.Hint) << informative.toStdString();
        // Only the first box carries the reason and system text. Any later box has an empty
        // informative text.
        for (std::size_t i = 1; i < Messages.size(); ++i)
            EXPECT_TRUE(Messages[i].Informative.isEmpty()) << "the first failure says why";
        EXPECT_FALSE(Form->Capturing());
    }
}

TEST_F(CaptureErrors, AnAdapterThatHasGoneKeepsThePacketsAndTheProgramAndSaysToPickAnother) {
    // Three packets opened from a file, then a start on an adapter whose interface is no more.
    const std::string file = dir_.filePath("kept.pcap").toStdString();
    std::vector<testing::FileFrame> frames;
    // Three UDP datagrams that differ only in source port 1, 2 and 3, with timestamps one apart.
    for (std::uint16_t port : {1, 2, 3})
        frames.push_back({testing::MakeDatagram(testing::Packet(ProtocolUdp, {198, 18, 0, 2},
                                                                {198, 18, 0, 1}, port, 53)),
                          1700000000000000 + port});
    // DLT_RAW frames carry IP packets with no link header.
    testing::WritePcap(file, DLT_RAW, frames);
    Form->OpenCaptureFile(QString::fromStdString(file));
    // Opening the file runs as a capture, so the test waits up to 30 s for it to stop and report
    // before counting packets.
    ASSERT_TRUE(WaitFor([&] { return !Form->Capturing() && !Messages.empty(); }, 30000));
    ASSERT_EQ(State().Store.PacketCount(), 3);
    const QString title = Form->windowTitle();
    ChooseAdapter("test0");
    Messages.clear();
    testing::Control<QPushButton>(*Form, "Button1")->click();
    // The pause gives a termination request time to run, if one was made, before
    // TerminateRequested and Exits are checked.
    QTest::qWait(50);  // a request to terminate would have been carried out by now
    ASSERT_FALSE(Messages.empty());
    EXPECT_TRUE(MessageTexts().contains(QString::fromUtf8("bind 出来ませんでした。")))
        << MessageTexts().join("|").toStdString();
    const QString informative = Messages.front().Informative;
    EXPECT_TRUE(informative.contains("test0")) << informative.toStdString();
    EXPECT_TRUE(informative.contains("Choose another adapter")) << informative.toStdString();
    EXPECT_FALSE(TerminateRequested());
    EXPECT_EQ(Exits, 0);
    EXPECT_FALSE(Form->Capturing());
    EXPECT_TRUE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());
    // A failed start on a vanished adapter must leave the store, the list, the status text and the
    // title as the file load left them.
    EXPECT_EQ(State().Store.PacketCount(), 3);
    EXPECT_EQ(Form->ListedRows(), 3);
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 3");
    EXPECT_EQ(Form->windowTitle(), title);
}

TEST_F(CaptureErrors, AnOutputFileThatCannotBeMadeShowsTheSystemsTextUnderDiskWriteError) {
    // An existing directory at the output path fails with EISDIR. A path under directories that do
    // not exist fails with ENOENT.
    const QString directory = dir_.filePath("taken.pd");  // a directory: never unlinked
    ASSERT_TRUE(QDir().mkdir(directory));
    const std::pair<QString, int> cases[] = {{directory, EISDIR},
                                             {dir_.filePath("missing/dir/new.pd"), ENOENT}};
    ChooseAdapter("lo");
    testing::Control<QAction>(*Form, "BinaryTypeAddEthrehead1")->trigger();
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path.toStdString());
        Messages.clear();
        // Each start in this test is expected to try to create the file at SavePath and to fail
        // there.
        SavePath = path;
        testing::Control<QPushButton>(*Form, "Button1")->click();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "Disk write error.");
        EXPECT_TRUE(Messages[0].Informative.contains(std::strerror(code)))
            << Messages[0].Informative.toStdString();
        EXPECT_TRUE(Messages[0].Informative.contains(path));
    }
}

TEST_F(CaptureErrors, AHelperKilledMidCaptureEndsItWithItsSignalWithinASecond) {
    ChooseAdapter("lo");
    testing::Control<QPushButton>(*Form, "Button1")->click();
    // Without capture rights the start fails and there is no helper process to kill, so the test
    // is skipped.
    if (MissingCaptureRights())
        GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
    ASSERT_TRUE(Form->Capturing()) << MessageTexts().join("|").toStdString();
    const std::vector<pid_t> children = Children();
    // The running helper must be this process's only child, so the pid killed is the helper's.
    ASSERT_EQ(children.size(), 1u);
    QElapsedTimer since;
    since.start();
    // SIGKILL cannot be caught, so the end must be noticed from the helper's exit, and it must be
    // reported within 1000 ms.
    ASSERT_EQ(kill(children.front(), SIGKILL), 0);
    EXPECT_LT(WaitForEndMessage(since), 1000);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains("The capture helper ended with signal 9 (SIGKILL)."))
        << Messages[0].Text.toStdString();
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    EXPECT_FALSE(Form->Capturing());
}

TEST_F(CaptureErrors, ACommandKilledMidCaptureEndsItWithItsSignalThoughAChildHoldsItsOutput) {
    // The shell writes an empty pcap header and starts a background sleep that inherits its
    // output, then execs into a second sleep under the same pid. Killing that pid leaves the
    // background sleep holding the pipe open, so the end must come from the process exit and not
    // from end of stream.
    Form->StartCommandCapture(
        {"/bin/sh", "-c", std::string(PcapHeader) + "; sleep 600 & exec sleep 600"});
    ASSERT_TRUE(Form->Capturing()) << MessageTexts().join("|").toStdString();
    // The pause lets the shell write the header and fork. The background sleep is the shell's
    // child, not this process's, so Children() still lists one pid.
    QTest::qWait(200);
    const std::vector<pid_t> children = Children();
    ASSERT_EQ(children.size(), 1u);
    QElapsedTimer since;
    since.start();
    ASSERT_EQ(kill(children.front(), SIGKILL), 0);
    EXPECT_LT(WaitForEndMessage(since), 1000);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains("The command ended with signal 9 (SIGKILL)."))
        << Messages[0].Text.toStdString();
    EXPECT_FALSE(Form->Capturing());
}

}  // namespace
}  // namespace quillon
