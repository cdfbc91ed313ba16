// The real program as a process: a second start hands its parameters to the first and ends;
// the end of a run writes the options.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int StartTimeoutMs = 60000;  // a sanitized build starts slowly on a busy machine

class ProgramProcess : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A copy of the program in a directory of its own: the options file it keeps beside
        // itself is this test's alone.
        program = dir.filePath("quillon");
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_PROGRAM), program));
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
        env.insert("QUILLON_LOG_HANDOVER", "1");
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

}  // namespace
