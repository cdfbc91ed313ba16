// The real program as a process: a second start hands its parameters to the first and ends;
// the end of a run writes the options; a request to terminate ends it without the capture
// question; it captures through its helper and holds no capability itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"

namespace {

constexpr int StartTimeoutMs = 60000;  // a sanitized build starts slowly on a busy machine

class ProgramProcess : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A copy of the program in a directory of its own: the options file it keeps beside
        // itself is this test's alone. The variant with the test hooks, which the environment
        // switches on; its start-up and end are the shipped program's.
        program = dir.filePath("quillon");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_TEST_HOOKS_PROGRAM), program));
        // Its capture helper beside it, as the build puts it. A copy loses the file capability:
        // root grants it again, anyone else links to the built helper that has it.
        helper = dir.filePath("quillon-capture");
        if (geteuid() == 0) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_CAPTURE_HELPER), helper));
            ASSERT_EQ(QProcess::execute("setcap", {"cap_net_raw=ep", helper}), 0);
        } else {
            ASSERT_TRUE(QFile::link(QStringLiteral(QUILLON_CAPTURE_HELPER), helper));
        }
        ASSERT_TRUE(QDir(dir.path()).mkdir("run"));
        ASSERT_TRUE(QDir(dir.path()).mkdir("home"));
        QFile::setPermissions(dir.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", dir.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QUILLON_TEST_LOG_HANDOVER", "1");
        socketPath = dir.filePath(QStringLiteral("run/quillon-%1-offscreen").arg(getuid()));
    }
    void TearDown() override {
        for (QProcess* p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }

    void Start(QProcess& p, const QStringList& arguments) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(program, arguments);
        ASSERT_TRUE(p.waitForStarted(StartTimeoutMs)) << p.errorString().toStdString();
    }

    // Starts the first instance and waits until it answers later starts.
    void StartFirst() {
        Start(first, {});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFile::exists(socketPath) || first.state() == QProcess::NotRunning; },
            StartTimeoutMs));
        ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    }

    // Starts the first instance through `wrapper` (setpriv ...) when one is given.
    void StartWrapped(const QStringList& wrapper) {
        if (wrapper.isEmpty()) {
            Start(first, {});
            return;
        }
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(dir.path());
        first.start(wrapper.first(), wrapper.mid(1) + QStringList{"--", program});
        ASSERT_TRUE(first.waitForStarted(StartTimeoutMs)) << first.errorString().toStdString();
    }

    // Waits until the first instance has printed `line` on its error output.
    bool FirstSays(const QByteArray& line) {
        for (int waited = 0; waited < StartTimeoutMs; waited += 50) {
            first.waitForReadyRead(50);
            firstOutput += first.readAllStandardError();
            if (firstOutput.contains(line))
                return true;
            if (first.state() == QProcess::NotRunning)
                break;
        }
        ADD_FAILURE() << "first instance said:\n" << firstOutput.toStdString();
        return false;
    }

    QTemporaryDir dir;
    QString program;
    QString helper;
    QString socketPath;
    QProcessEnvironment env;
    QProcess first;
    QProcess second;
    QByteArray firstOutput;
};

TEST_F(ProgramProcess, ASecondStartHandsItsParametersToTheRunningInstanceAndEndsAtOnce) {
    StartFirst();
    Start(second, {"a.pd", "b.pd"});
    ASSERT_TRUE(second.waitForFinished(StartTimeoutMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(FirstSays("quillon: handed over: [a.pd b.pd ]"));

    // A start without parameters is handed over too, with no text.
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(program, {});
    ASSERT_TRUE(third.waitForFinished(StartTimeoutMs));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();

    first.waitForReadyRead(1000);
    EXPECT_FALSE(first.readAllStandardError().contains("handed over"));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(ProgramProcess, ASecondStartHandsOverOnlyTheParametersAfterTheLastProgramName) {
    StartFirst();
    Start(second, {"c:\\x\\prog.exe", "a.pd"});
    ASSERT_TRUE(second.waitForFinished(StartTimeoutMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(FirstSays("quillon: handed over: [a.pd ]"));
    EXPECT_EQ(first.state(), QProcess::Running);
    // The second start made no window, so it wrote no options.
    EXPECT_FALSE(QFile::exists(dir.filePath("quillon.opt")));
}

TEST_F(ProgramProcess, ClosingWhileIdleWritesTheOptionsAndEnds) {
    StartFirst();
    // SIGTERM closes the main window as the user would.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(StartTimeoutMs));
    const QByteArray errors = first.readAllStandardError();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(first.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(socketPath)) << "the guard's socket is removed at the end";

    QFile options(dir.filePath("quillon.opt"));
    ASSERT_TRUE(options.open(QIODevice::ReadOnly)) << errors.toStdString();
    const QByteArray text = options.readAll();
    EXPECT_EQ(text.count("\r\n"), 59);
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(text.count('\n'), 59) << "every line ends with CR LF";

    // The next start reads them and finds no instance left behind.
    Start(second, {});
    EXPECT_FALSE(second.waitForFinished(3000)) << second.readAllStandardError().toStdString();
}

TEST_F(ProgramProcess, ASecondStartAlsoHandsOverEachParameterAsAnAbsolutePath) {
    StartFirst();
    Start(second, {"a.pcap", "/data/b.pcapng"});
    ASSERT_TRUE(second.waitForFinished(StartTimeoutMs));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(FirstSays("quillon: handed over: [a.pcap /data/b.pcapng ]"));
    EXPECT_TRUE(FirstSays("quillon: handed over file: [" +
                          QFile::encodeName(dir.filePath("a.pcap")) + "]"));
    EXPECT_TRUE(FirstSays("quillon: handed over file: [/data/b.pcapng]"));
}

TEST_F(ProgramProcess, CaptureFilesOnTheCommandLineOpenAsOneCapture) {
    const auto udp = [](std::uint16_t port) {
        return quillon::testing::MakeDatagram(quillon::testing::Packet(
            quillon::ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, port, 53));
    };
    constexpr std::int64_t StampUs = 1700000000000000;
    quillon::testing::WritePcap(QFile::encodeName(dir.filePath("a.pcap")).toStdString(), DLT_RAW,
                                {{udp(1), StampUs + 1}, {udp(3), StampUs + 3}});
    quillon::testing::WritePcap(QFile::encodeName(dir.filePath("b.pcap")).toStdString(), DLT_RAW,
                                {{udp(2), StampUs + 2}});
    env.insert("QUILLON_TEST_MESSAGES", "1");
    Start(first, {dir.filePath("a.pcap"), dir.filePath("b.pcap")});
    EXPECT_TRUE(FirstSays("quillon: message: a.pcap\nb.pcap\n3 packets kept of 3"));
}

TEST_F(ProgramProcess, OneDisplayWrittenTwoWaysHasOneGuard) {
    env.insert("DISPLAY", ":0");
    socketPath = dir.filePath(QStringLiteral("run/quillon-%1-:0").arg(getuid()));
    StartFirst();
    env.insert("DISPLAY", ":0.0");
    Start(second, {"a.pd"});
    ASSERT_TRUE(second.waitForFinished(StartTimeoutMs)) << "the second start ran on its own";
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(FirstSays("quillon: handed over: [a.pd ]"));
}

TEST_F(ProgramProcess, AStartThatFindsAnInstanceThatDoesNotAnswerEndsWithoutAWindow) {
    // Bound and listening, but never answering: an instance blocked in a long save.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    Start(second, {"a.pd"});
    const bool ended = second.waitForFinished(StartTimeoutMs);
    ::close(listener);
    ASSERT_TRUE(ended) << "the start ran without the guard";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("does not answer"));
    EXPECT_FALSE(QFile::exists(dir.filePath("quillon.opt"))) << "no window, no options written";
}

TEST_F(ProgramProcess, ADirectoryAnotherUserMadeInTheTemporaryFolderDoesNotStopTheStart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a /tmp of the test's own and another user's directory in it need root";
    // No runtime directory: the name an old version took in /tmp is already another user's.
    // The program runs in a mount namespace with a /tmp of its own, where this test's directory
    // is bound again at its usual path.
    env.remove("XDG_RUNTIME_DIR");
    env.remove("XDG_CACHE_HOME");
    const QString script = QStringLiteral(
        "set -e; exec 3<\"$1\"; mount -t tmpfs -o mode=1777 quillon-test /tmp; mkdir -p \"$1\"; "
        "mount --no-canonicalize --bind /proc/self/fd/3 \"$1\"; exec 3<&-; "
        "mkdir -m 0755 /tmp/quillon-$(id -u); chown 65534:65534 /tmp/quillon-$(id -u); "
        "exec \"$1/quillon\"");
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(dir.path());
    first.start("unshare",
                {"--mount", "--propagation", "private", "sh", "-c", script, "sh", dir.path()});
    ASSERT_TRUE(first.waitForStarted(StartTimeoutMs)) << first.errorString().toStdString();
    const QDir guard(dir.filePath("home/.cache/quillon"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !guard.entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty() ||
                   first.state() == QProcess::NotRunning;
        },
        StartTimeoutMs));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(StartTimeoutMs));
    const QByteArray errors = first.readAllStandardError();
    EXPECT_EQ(first.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains("another user")) << errors.toStdString();
}

// The options file holds its 59 lines.
void ExpectOptionsWritten(const QString& path, const QByteArray& output) {
    QFile options(path);
    ASSERT_TRUE(options.open(QIODevice::ReadOnly)) << output.toStdString();
    EXPECT_EQ(options.readAll().count("\r\n"), 59);
}

// The message texts the program logged, in order.
QStringList LoggedMessages(const QByteArray& output) {
    QStringList messages;
    for (const QString& line : QString::fromUtf8(output).split('\n')) {
        if (line.startsWith("quillon: message: "))
            messages.push_back(line.mid(int(qstrlen("quillon: message: "))));
    }
    return messages;
}

TEST_F(ProgramProcess, ASignalDuringACaptureStopsItAndEndsWithoutTheQuestion) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QString capture = dir.filePath(QStringLiteral("capture-%1.txt").arg(signal));
        env.insert("QUILLON_TEST_MESSAGES", "1");
        env.insert("QUILLON_TEST_CAPTURE", "lo");
        env.insert("QUILLON_TEST_CAPTURE_FILE", capture);
        QFile::remove(dir.filePath("quillon.opt"));
        firstOutput.clear();
        Start(first, {});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                first.waitForReadyRead(20);
                firstOutput += first.readAllStandardError();
                return firstOutput.contains("quillon: capturing") ||
                       first.state() == QProcess::NotRunning;
            },
            StartTimeoutMs));
        if (firstOutput.contains("ソケットが作成できませんでした。"))
            GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
        ASSERT_TRUE(firstOutput.contains("quillon: capturing")) << firstOutput.toStdString();
        ::kill(static_cast<pid_t>(first.processId()), signal);
        // A question would be answered No by itself and leave the program running.
        ASSERT_TRUE(first.waitForFinished(30000)) << "the program did not end";
        firstOutput += first.readAllStandardError();
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << firstOutput.toStdString();
        EXPECT_EQ(first.exitCode(), 0) << firstOutput.toStdString();
        EXPECT_EQ(LoggedMessages(firstOutput), QStringList()) << "no question, no message";
        ExpectOptionsWritten(dir.filePath("quillon.opt"), firstOutput);
        EXPECT_TRUE(QFile::exists(capture));
    }
}

TEST_F(ProgramProcess, NoAdapterFoundShowsEachFailingStepThenEndsWithoutCapturing) {
    // Valid options (the defaults): no first start, so no adapter is selected before the one
    // the capture asks for.
    QFile options(dir.filePath("quillon.opt"));
    ASSERT_TRUE(options.open(QIODevice::WriteOnly));
    QByteArray lines = "nosuch\r\n";  // an adapter that is not there: none is selected
    for (int block = 0; block < 2; ++block)
        lines += "ON\r\nON\r\nON\r\nALL\r\n" + QByteArray("\r\n").repeated(12) +
                 "BOTH\r\nLOCAL\r\n" + QByteArray("\r\n").repeated(10);
    lines += "10\r\nMS\r\n";
    ASSERT_EQ(lines.count('\n'), 59);
    options.write(lines);
    options.close();
    env.insert("QUILLON_TEST_MESSAGES", "1");
    env.insert("QUILLON_TEST_CAPTURE", "");  // no adapter chosen
    Start(first, {});
    ASSERT_TRUE(first.waitForFinished(StartTimeoutMs)) << "the program did not end";
    const QByteArray output = first.readAllStandardError();
    EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
    const QStringList messages = LoggedMessages(output);
    ASSERT_FALSE(messages.isEmpty()) << output.toStdString();
    EXPECT_EQ(messages.first(), "アダプターが見つかりません。");
    EXPECT_EQ(messages.last(), "プロミスキャストモードに移行出来ませんでした。");
    EXPECT_FALSE(messages.contains("Now Capturing. Stop the Capture?"));
    EXPECT_FALSE(output.contains("quillon: capturing"));
    ExpectOptionsWritten(dir.filePath("quillon.opt"), output);
    ASSERT_TRUE(options.open(QIODevice::ReadOnly));
    EXPECT_FALSE(options.readAll().startsWith("nosuch")) << "written anew at the end";
}

// An options file the program may read but not replace: empty (so the defaults are taken) and
// without write bits, which even root respects here.
void MakeOptionsReadOnly(const QString& path) {
    QFile options(path);
    ASSERT_TRUE(options.open(QIODevice::WriteOnly | QIODevice::Truncate));
    options.close();
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
}

TEST_F(ProgramProcess, OptionsThatCannotBeSavedAreToldOnTheErrorOutputWhenASignalEndsTheProgram) {
    MakeOptionsReadOnly(dir.filePath("quillon.opt"));
    StartFirst();
    first.terminate();
    // A box would wait for an answer nobody gives; a second signal is what a user tries next.
    if (!first.waitForFinished(20000)) {
        first.terminate();
        ASSERT_TRUE(first.waitForFinished(10000)) << "the program ignored two signals";
        FAIL() << "the program needed a second signal";
    }
    const QByteArray errors = first.readAllStandardError();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_NE(first.exitCode(), 0) << "the settings of the run were lost";
    EXPECT_TRUE(errors.contains("quillon: Cannot save the options file " +
                                QFile::encodeName(dir.filePath("quillon.opt")) +
                                ": Permission denied"))
        << errors.toStdString();
}

TEST_F(ProgramProcess, OptionsThatCannotBeSavedAreToldInABoxWhenTheProgramEndsItself) {
    MakeOptionsReadOnly(dir.filePath("quillon.opt"));
    env.insert("QUILLON_TEST_MESSAGES", "1");
    env.insert("QUILLON_TEST_CAPTURE", "");  // no adapter: the start fails and the program ends
    Start(first, {});
    ASSERT_TRUE(first.waitForFinished(StartTimeoutMs)) << "the program did not end";
    const QByteArray output = first.readAllStandardError();
    EXPECT_NE(first.exitCode(), 0) << output.toStdString();
    const QStringList messages = LoggedMessages(output);
    ASSERT_FALSE(messages.isEmpty()) << output.toStdString();
    EXPECT_TRUE(messages.last().startsWith("Cannot save the options file "))
        << output.toStdString();
}

// A field of /proc/PID/status ("CapEff", "PPid" ...) as a number (hexadecimal for the
// capability masks); none when the process or the field is not there.
std::optional<quint64> StatusField(qint64 pid, const QByteArray& name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':')) {
            bool ok = false;
            const quint64 value = line.mid(name.size() + 1)
                                      .trimmed()
                                      .toULongLong(&ok, name.startsWith("Cap") ? 16 : 10);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

// The processes whose parent is `pid`.
QList<qint64> ChildrenOf(qint64 pid) {
    QList<qint64> children;
    QDirIterator entries("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        bool number = false;
        const qint64 candidate = entries.next().section('/', -1).toLongLong(&number);
        if (number && StatusField(candidate, "PPid") == static_cast<quint64>(pid))
            children.push_back(candidate);
    }
    return children;
}

// A few UDP datagrams from loopback to loopback, for a capture there to list.
void SendLoopbackDatagrams() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(47124);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 5; ++i)
        ::sendto(fd, "quillon", 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

constexpr quint64 NetRawOnly = quint64(1) << 13;  // CAP_NET_RAW

// Root, or a user made for the test (uid and gid 65534, no groups), runs the window.
struct Runner {
    const char* Name;
    QStringList Wrapper;  // empty: as the test itself runs
};
const Runner Runners[] = {
    {"the test's own user", {}},
    {"a user without rights", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}},
};

// Hands the test's directory to uid 65534, so the program run as that user writes its options.
// The change of owner takes the helper's file capability away.
void GiveDirectoryTo65534(const QString& path) {
    ASSERT_EQ(QProcess::execute("chown", {"-R", "65534:65534", path}), 0);
}

TEST_F(ProgramProcess, DuringACaptureTheWindowHoldsNoCapabilityAndItsHelperOnlyNetRaw) {
    for (const Runner& runner : Runners) {
        SCOPED_TRACE(runner.Name);
        if (!runner.Wrapper.isEmpty()) {
            if (geteuid() != 0)
                GTEST_SKIP() << "making a user needs root";
            GiveDirectoryTo65534(dir.path());
            ASSERT_EQ(QProcess::execute("setcap", {"cap_net_raw=ep", helper}), 0);
        }
        env.insert("QUILLON_TEST_MESSAGES", "1");
        env.insert("QUILLON_TEST_CAPTURE", "lo");
        firstOutput.clear();
        StartWrapped(runner.Wrapper);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                first.waitForReadyRead(20);
                firstOutput += first.readAllStandardError();
                return firstOutput.contains("quillon: capturing") ||
                       first.state() == QProcess::NotRunning;
            },
            StartTimeoutMs))
            << firstOutput.toStdString();
        if (firstOutput.contains("ソケットが作成できませんでした。"))
            GTEST_SKIP() << "the helper has no right to capture (setcap cap_net_raw=ep on it)";
        ASSERT_TRUE(firstOutput.contains("quillon: capturing")) << firstOutput.toStdString();

        // setpriv execs the program in its own process.
        const qint64 window = first.processId();
        EXPECT_EQ(StatusField(window, "CapEff"), quint64(0)) << firstOutput.toStdString();
        EXPECT_EQ(StatusField(window, "CapPrm"), quint64(0));
        const QList<qint64> children = ChildrenOf(window);
        ASSERT_EQ(children.size(), 1) << "the helper alone";
        QFile comm(QStringLiteral("/proc/%1/comm").arg(children.first()));
        ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
        EXPECT_EQ(comm.readAll().trimmed(), "quillon-capture");
        // The helper got cap_net_raw from its file and nothing else; with the capture open it
        // has given that up too.
        const std::optional<quint64> helperEffective = StatusField(children.first(), "CapEff");
        const std::optional<quint64> helperPermitted = StatusField(children.first(), "CapPrm");
        ASSERT_TRUE(helperEffective && helperPermitted);
        EXPECT_EQ(*helperEffective & ~NetRawOnly, 0u);
        EXPECT_EQ(*helperPermitted & ~NetRawOnly, 0u);
        // What the helper hands over reaches the packet list.
        SendLoopbackDatagrams();
        EXPECT_TRUE(FirstSays("quillon: listed: "));

        first.terminate();
        ASSERT_TRUE(first.waitForFinished(StartTimeoutMs));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(children.first())))
            << "the helper ended with the capture";
    }
}

TEST_F(ProgramProcess, AHelperWithoutItsCapabilityShowsTheCreateMessageWithAHint) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a user needs root";
    // A plain copy, no file capability: the user it runs as has no right to capture.
    ASSERT_TRUE(QFile::remove(helper));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_CAPTURE_HELPER), helper));
    GiveDirectoryTo65534(dir.path());
    env.insert("QUILLON_TEST_MESSAGES", "1");
    env.insert("QUILLON_TEST_CAPTURE", "lo");
    StartWrapped(Runners[1].Wrapper);
    // The window stays after the failed start; SIGTERM ends it.
    ASSERT_TRUE(FirstSays("quillon: message: プロミスキャストモードに移行出来ませんでした。"));
    EXPECT_EQ(first.state(), QProcess::Running) << "a failed start ended the program";
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(StartTimeoutMs)) << "the program did not end";
    const QByteArray output = firstOutput + first.readAllStandardError();
    EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
    const QStringList messages = LoggedMessages(output);
    ASSERT_FALSE(messages.isEmpty()) << output.toStdString();
    EXPECT_EQ(messages.first(), "ソケットが作成できませんでした。") << output.toStdString();
    EXPECT_EQ(messages.last(), "プロミスキャストモードに移行出来ませんでした。");
    EXPECT_TRUE(output.contains("quillon: hint: Quillon needs the CAP_NET_RAW capability"))
        << output.toStdString();
    EXPECT_TRUE(output.contains("Operation not permitted")) << output.toStdString();
}

TEST_F(ProgramProcess, WithoutTheRightToCaptureEachStepSaysSoWithAHintBeforeTheEnd) {
    env.insert("QUILLON_TEST_MESSAGES", "1");
    env.insert("QUILLON_TEST_CAPTURE", "lo");
    if (geteuid() == 0) {
        // Root keeps no capture right past this: the bounding set limits what exec gives.
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(dir.path());
        first.start("setpriv", {"--bounding-set=-net_raw,-net_admin", "--", program});
        ASSERT_TRUE(first.waitForStarted(StartTimeoutMs)) << first.errorString().toStdString();
    } else {
        Start(first, {});
    }
    // The window stays after the failed start; SIGTERM ends it.
    if (FirstSays("quillon: message: プロミスキャストモードに移行出来ませんでした。")) {
        EXPECT_EQ(first.state(), QProcess::Running) << "a failed start ended the program";
    }
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(StartTimeoutMs)) << "the program did not end";
    const QByteArray output = firstOutput + first.readAllStandardError();
    if (output.contains("quillon: capturing"))
        GTEST_SKIP() << "the program kept the right to capture";
    EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(LoggedMessages(output),
              QStringList({"ソケットが作成できませんでした。", "bind 出来ませんでした。",
                           "プロミスキャストモードに移行出来ませんでした。"}))
        << output.toStdString();
    EXPECT_TRUE(output.contains("quillon: hint: Quillon needs the CAP_NET_RAW capability"))
        << output.toStdString();
    ExpectOptionsWritten(dir.filePath("quillon.opt"), output);
}

}  // namespace
