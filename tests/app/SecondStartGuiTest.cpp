// Starts the real program twice: the second start hands its parameters to the first and ends.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int StartTimeoutMs = 60000;  // a sanitized build starts slowly on a busy machine

class SecondStart : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A copy of the program in a directory of its own, so the options file it keeps beside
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

    // Waits until the first instance has printed `line` on its error output.
    bool FirstSays(const QByteArray& line) {
        QByteArray seen;
        for (int waited = 0; waited < StartTimeoutMs; waited += 50) {
            first.waitForReadyRead(50);
            seen += first.readAllStandardError();
            if (seen.contains(line)) {
                return true;
            }
            if (first.state() == QProcess::NotRunning) {
                break;
            }
        }
        ADD_FAILURE() << "first instance said:\n" << seen.toStdString();
        return false;
    }

    QTemporaryDir dir;
    QString program;
    QString socketPath;
    QProcessEnvironment env;
    QProcess first;
    QProcess second;
};

TEST_F(SecondStart, HandsItsParametersToTheRunningInstanceAndEndsAtOnce) {
    Start(first, {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFile::exists(socketPath) || first.state() == QProcess::NotRunning; },
        StartTimeoutMs));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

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

}  // namespace
