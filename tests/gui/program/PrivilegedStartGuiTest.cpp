// A program started with privileges loads no plug-in or style that the environment names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

constexpr int StartTimeoutMs = 60000;  // a sanitized build starts slowly on a busy machine

TEST(PrivilegedStart, TheTestStylePluginLoadsAndMarksWhenNothingStopsIt) {
    // The check below means something only if this plug-in does load when asked for.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mark = dir.filePath(QStringLiteral("loaded"));
    qputenv("QUILLON_TEST_PLUGIN_MARK", mark.toLocal8Bit());
    QCoreApplication::addLibraryPath(QStringLiteral(QUILLON_TEST_PLUGIN_DIR));
    const std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("quillonmark")));
    EXPECT_NE(style, nullptr);
    EXPECT_TRUE(QFile::exists(mark));
    qunsetenv("QUILLON_TEST_PLUGIN_MARK");
}

TEST(PrivilegedStart, AStyleNamedByTheEnvironmentIsNotLoadedWhenTheProgramRunsAsRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the program counts as privileged when it runs as root";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A copy of the program: its options file and the guard's socket are this test's alone.
    const QString program = dir.filePath(QStringLiteral("quillon"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_PROGRAM), program));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("run")));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString mark = dir.filePath(QStringLiteral("loaded"));
    const QString socketPath =
        dir.filePath(QStringLiteral("run/quillon-%1-offscreen").arg(getuid()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(QUILLON_TEST_PLUGIN_DIR));
    env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("quillonmark"));
    env.insert(QStringLiteral("QUILLON_TEST_PLUGIN_MARK"), mark);

    QProcess quillon;
    quillon.setProcessEnvironment(env);
    quillon.setWorkingDirectory(dir.path());
    quillon.start(program, {});
    ASSERT_TRUE(quillon.waitForStarted(StartTimeoutMs));
    // Once the guard listens, the application and its style exist.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFile::exists(socketPath) || quillon.state() == QProcess::NotRunning; },
        StartTimeoutMs));
    EXPECT_EQ(quillon.state(), QProcess::Running);
    quillon.terminate();
    ASSERT_TRUE(quillon.waitForFinished(StartTimeoutMs));
    const QByteArray errors = quillon.readAllStandardError();

    EXPECT_FALSE(QFile::exists(mark)) << "the style plug-in was loaded";
    EXPECT_TRUE(errors.contains("quillon: running with privileges")) << errors.toStdString();
}

}  // namespace
