// The single-instance guard under attack and under load: a socket only its user can reach, a
// peer of another user, an instance that does not answer, idle connections, hostile frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/util/HandOverMessage.h"
#include "gui/program/TMainInstance.h"

namespace quillon {
namespace {

using HandOver = TMainInstance::HandOverResult;
using namespace std::string_literals;

// The user and group id the forked child switches to, so that it acts as another user; it is also
// the owner given to a directory in the root-only refusal case.
constexpr uid_t Nobody = 65534;

// Copies at most sizeof sun_path - 1 bytes, so the value-initialised last byte stays a terminating
// zero; a longer path is cut short without any error.
sockaddr_un AddressOf(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(),
                std::min(static_cast<std::size_t>(bytes.size()), sizeof address.sun_path - 1));
    return address;
}

// Counts the entries of /proc/self/fd on Linux. Callers only compare two counts, so descriptors
// that are open all the time cancel out.
int OpenDescriptorCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                                .size());
}

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
  public:
    // Saves whether the variable was set and its old value before changing it. A null QByteArray
    // means "unset", which differs from setting the variable to an empty value.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // A variable that was not set before is removed again rather than left set to an empty value.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// lstat reports a link's own mode rather than its target's. EXPECT is used because ASSERT cannot
// return from a function that returns a value; on failure the zeroed mode is returned.
mode_t ModeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode;
}

TEST(MainInstanceName, OneGuardPerDisplayWhateverItsSpelling) {
    struct Case {
        const char* display;
        const char* normalized;
    };
    // The screen number after the dot and a leading "unix" are dropped, so every spelling of
    // display 0 gets one guard. A Wayland display given as a path has its slashes turned into
    // underscores.
    const Case cases[] = {
        {":0", ":0"},
        {":0.0", ":0"},
        {"unix:0", ":0"},
        {"unix:0.1", ":0"},
        {":1", ":1"},
        {"localhost:10.0", "localhost:10"},
        {"wayland-0", "wayland-0"},
        {"/run/user/1000/wayland-1", "_run_user_1000_wayland-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMainInstance::NormalizedDisplay(c.display), c.normalized) << c.display;

    // With no Wayland display set, DISPLAY alone decides the name.
    ScopedEnv noWayland("WAYLAND_DISPLAY", QByteArray());
    QTemporaryDir runtime;  // private, as a session's runtime directory is
    ASSERT_TRUE(runtime.isValid());
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QString first;
    // All three spellings must give the same full path, ending in the uid and ":0"; the first
    // result is kept to compare the others against.
    for (const char* display : {":0", ":0.0", "unix:0"}) {
        ScopedEnv env("DISPLAY", display);
        const QString name = TMainInstance::ServerName();
        EXPECT_TRUE(name.endsWith(QStringLiteral("/quillon-%1-:0").arg(getuid())))
            << name.toStdString();
        if (first.isEmpty())
            first = name;
        EXPECT_EQ(name, first) << display;
    }
}

TEST(MainInstanceName, TheSocketLiesInADirectoryOnlyItsUserCanEnter) {
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    // 0755 lets others enter the directory, so it must be passed over just like a missing runtime
    // directory.
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The fallback goes under a fresh temporary home, so nothing is created in the real user's
    // cache.
    ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(home.filePath(".cache")));
    // Without a runtime directory, and with one that others may enter.
    for (const QByteArray& runtimeDir : {QByteArray(), QFile::encodeName(open.path())}) {
        SCOPED_TRACE(runtimeDir.toStdString());
        ScopedEnv env("XDG_RUNTIME_DIR", runtimeDir);
        QString error;
        const QString name = TMainInstance::ServerName(&error);
        ASSERT_FALSE(name.isEmpty()) << error.toStdString();
        const QString dir = QFileInfo(name).path();
        EXPECT_EQ(dir, home.filePath(".cache/quillon")) << "in the user's own home";
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &info), 0) << dir.toStdString();
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        // No group or other permission bits may be set on the directory that holds the socket.
        EXPECT_EQ(info.st_mode & 077, 0u) << dir.toStdString();
        // A home may be shared by several machines: each has its own name.
        char host[256] = {};
        // Passing sizeof host - 1 leaves a terminating zero even when the name fills the buffer.
        ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith(
            QStringLiteral("quillon-%1-%2-").arg(getuid()).arg(QString::fromLocal8Bit(host))))
            << name.toStdString();
    }
}

TEST(MainInstanceName, OnlyAPrivateDirectoryOfTheUserIsTaken) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString cacheHome = root.filePath("cache");
    const QString own = root.filePath("cache/quillon");
    const QString runtime = root.filePath("run");
    ASSERT_TRUE(QDir(root.path()).mkdir("run"));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    QString error;

    // A runtime directory at 0700 is taken as it is. The fallback is cacheHome/quillon, created
    // together with cacheHome, both at mode 0700.
    EXPECT_EQ(TMainInstance::GuardDirectory(runtime, cacheHome, &error), runtime);
    EXPECT_EQ(TMainInstance::GuardDirectory(QString(), cacheHome, &error), own)
        << error.toStdString();
    EXPECT_EQ(ModeOf(own) & 07777, 0700u) << "made for this user alone";
    EXPECT_EQ(ModeOf(cacheHome) & 07777, 0700u) << "a cache directory made for the user alone";
    // 0711 grants others nothing but entry, and even that is enough for the directory to be
    // refused.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0711), 0);
    EXPECT_EQ(TMainInstance::GuardDirectory(runtime, cacheHome, &error), own)
        << "a runtime directory others may enter is passed over";
    // With no cache home, or a relative one, there is nowhere to fall back to, so the result is
    // empty.
    EXPECT_EQ(TMainInstance::GuardDirectory(QString(), QString(), &error), QString())
        << "no home, no directory";
    EXPECT_EQ(TMainInstance::GuardDirectory(QString(), "relative/cache", &error), QString());

    // Each case puts something at the fallback path before the call, and the call must refuse it
    // rather than take or replace it.
    struct Refused {
        const char* what;
        std::function<void()> make;
    };
    const QByteArray ownPath = QFile::encodeName(own);
    const Refused refused[] = {
        {"open to everyone",
         [&] {
             ASSERT_EQ(::mkdir(ownPath.constData(), 0700), 0);
             ASSERT_EQ(::chmod(ownPath.constData(), 0777), 0);
         }},
        {"open to the group", [&] { ASSERT_EQ(::mkdir(ownPath.constData(), 0750), 0); }},
        {"a link to a private directory",
         [&] {
             // Even a link to a directory at 0700 is refused, so the check looks at the link
             // itself.
             ASSERT_EQ(::symlink(QFile::encodeName(runtime).constData(), ownPath.constData()), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
         }},
        {"a file",
         [&] {
             QFile file(own);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
        {"a directory of another user",
         [&] {
             if (::geteuid() != 0)
                 GTEST_SKIP() << "needs root";
             ASSERT_EQ(::mkdir(ownPath.constData(), 0700), 0);
             ASSERT_EQ(::chown(ownPath.constData(), Nobody, Nobody), 0);
         }},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        ::unlink(ownPath.constData());
        ::rmdir(ownPath.constData());
        r.make();
        error.clear();
        EXPECT_EQ(TMainInstance::GuardDirectory(QString(), cacheHome, &error), QString());
        // The error must name the path that was refused.
        EXPECT_TRUE(error.contains(own)) << error.toStdString();
    }
}

TEST(MainInstanceName, EveryNameFitsALocalSocketAddress) {
    // With this host name and a long directory, the plain "prefix-host-display" name no longer
    // fits in the 108-byte sun_path.
    const QString host = QString(64, u'h');  // the longest host name Linux allows
    const QString prefix = QStringLiteral("quillon-%1-").arg(getuid());
    struct Case {
        const char* what;
        QString dir;
        QString display;
        // true only when the whole "dir/prefix-host-display" path fits; otherwise a shortened file
        // name is expected.
        bool whole;  // the name keeps host and display as they are
    };
    const Case cases[] = {
        {"a short home", "/home/u/.cache/quillon", ":0", true},
        {"a long home", "/home/" + QString(30, u'u') + "/.cache/quillon", ":0", false},
        {"a long Wayland display", "/run/user/1000", "/run/user/1000/" + QString(80, u'w'), false},
    };
    QStringList shortened;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const QString path = TMainInstance::SocketPath(c.dir, host, c.display, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        // Below 108 bytes, so that the terminating zero still fits in sun_path.
        EXPECT_LT(QFile::encodeName(path).size(), 108) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).path(), c.dir);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(prefix)) << path.toStdString();
        EXPECT_EQ(path == c.dir + "/" + prefix + host + "-" + c.display, c.whole)
            << path.toStdString();
        if (!c.whole)
            shortened << QFileInfo(path).fileName();
        // The same inputs must always give the same name, or a second start would not find the
        // first instance.
        EXPECT_EQ(TMainInstance::SocketPath(c.dir, host, c.display, &error), path)
            << "one place, one name";
    }
    // The first shortened name comes from the long home, the second from the long Wayland display.
    EXPECT_NE(shortened[0], shortened[1]) << "other places, other names";
    // In the same directory, a different host and display must still give a different shortened
    // name. A null error pointer is accepted.
    EXPECT_NE(TMainInstance::SocketPath(cases[1].dir, "other", cases[1].display + "x", nullptr),
              TMainInstance::SocketPath(cases[1].dir, host, cases[1].display, nullptr));

    QString error;
    // A 101-byte directory leaves no room for any file name within the limit, so the path is empty
    // and the error says so.
    EXPECT_EQ(TMainInstance::SocketPath("/" + QString(100, u'd'), host, ":0", &error), QString());
    EXPECT_TRUE(error.contains("too long")) << error.toStdString();
}

// Each test gets its own socket name in a temporary directory, apart from the user's real guard.
class GuardAtTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        name = dir.filePath("quillon-test");
    }
    // A second start on its own thread, as it blocks while this instance must answer.
    HandOver HandOverFromThread(const std::vector<std::string>& parameters) {
        HandOver result = HandOver::NoInstance;
        bool done = false;
        std::thread second([&] {
            result = TMainInstance::HandOverToRunningInstance(parameters, name);
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        second.join();
        return result;
    }
    QTemporaryDir dir;
    QString name;
};

TEST_F(GuardAtTest, NothingIsHandedToAnInstanceOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a socket of another user can only be made as root";
    // 0777 lets the child, once it runs as Nobody, create its socket in this directory.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    // ready tells the parent that the listener is bound; got carries back every byte the child's
    // listener receives.
    int ready[2], got[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(got), 0);
    const sockaddr_un address = AddressOf(name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user's listener that answers as an instance would and keeps what it is sent.
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(2);
        // The child binds and listens as the other user, so the socket file belongs to that user.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "L", 1);
        // Accepts one connection, sends one byte as an answer, then keeps reading until 5 s pass
        // with nothing to read or the peer closes.
        const int peer = ::accept(listener, nullptr, nullptr);
        (void)!::write(peer, "Q", 1);
        char buffer[256];
        pollfd wait{peer, POLLIN, 0};
        while (::poll(&wait, 1, 5000) > 0) {
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            (void)!::write(got[1], buffer, static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(got[1]);
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    // A blocking call is fine here, because the listener runs in another process. The socket must
    // be refused before any parameter is sent.
    EXPECT_EQ(TMainInstance::HandOverToRunningInstance({"a.pd"}, name), HandOver::ForeignOwner);
    std::string received;
    char buffer[256];
    // Collects whatever the child forwarded until the pipe reaches end of file.
    for (ssize_t n; (n = ::read(got[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(received, "") << "the other user's listener received the parameters";
    ::close(ready[0]);
    ::close(got[0]);
    // The refusal text is compared in full, with the socket path placed in it.
    EXPECT_EQ(TMainInstance::RefusalText(HandOver::ForeignOwner, name),
              QStringLiteral("quillon: %1 belongs to another user; nothing was handed over and "
                             "this start ends")
                  .arg(name));
}

TEST_F(GuardAtTest, AnInstanceThatDoesNotAnswerKeepsItsNameAndTheStartIsRefused) {
    // Listening, but never accepting or answering, as a blocked instance.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(name);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The guard is live but silent, so the result is NoAnswer rather than NoInstance.
    EXPECT_EQ(TMainInstance::HandOverToRunningInstance({"a.pd"}, name), HandOver::NoAnswer);
    TMainInstance other;
    // A second Listen on a name that still has a listener must fail, and it must not remove the
    // socket file.
    EXPECT_FALSE(other.Listen(nullptr, name)) << "a live name is never taken over";
    EXPECT_TRUE(QFile::exists(name));
    EXPECT_TRUE(TMainInstance::RefusalText(HandOver::NoAnswer, name).contains("does not answer"));
    ::close(listener);
}

TEST_F(GuardAtTest, ManyIdleConnectionsDoNotUseUpTheDescriptors) {
    TMainInstance first;
    ASSERT_TRUE(first.Listen(nullptr, name));
    constexpr int Idle = 200;
    const int before = OpenDescriptorCount();
    const sockaddr_un address = AddressOf(name);
    std::vector<int> clients;
    for (int i = 0; i < Idle; ++i) {
        // Non-blocking, so that a full backlog makes connect return EAGAIN instead of hanging this
        // thread, which has to keep the instance's event loop running.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // A full backlog refuses for now; the instance takes connections as its loop runs.
        while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            // Gives the instance a chance to accept and so free backlog room before the connect is
            // tried again.
            QCoreApplication::processEvents();
        }
        clients.push_back(fd);
        QCoreApplication::processEvents();
    }
    QTest::qWait(200);
    // Subtracts this test's own client descriptors, leaving those the instance opened for the idle
    // connections; at most MaxOpenConnections plus two are allowed.
    const int heldByInstance = OpenDescriptorCount() - before - Idle;
    EXPECT_LE(heldByInstance, TMainInstance::MaxOpenConnections + 2);

    // Idle ones are closed after their time, so a real start gets through while they stay.
    QTest::qWait(TMainInstance::ConnectionTimeoutMs + 300);
    // Once the idle connections have timed out, at most two descriptors remain on the instance's
    // side, even though all client ends are still open.
    EXPECT_LE(OpenDescriptorCount() - before - Idle, 2);
    QSignalSpy received(&first, &TMainInstance::CommandLineReceived);
    EXPECT_EQ(HandOverFromThread({"a.pd"}), HandOver::HandedOver);
    // The signal may already have arrived while HandOverFromThread was waiting, so an existing
    // count of 1 is accepted before waiting any longer.
    EXPECT_TRUE(received.size() == 1 || received.wait(3000));
    for (const int fd : clients)
        ::close(fd);
}

TEST_F(GuardAtTest, FilesOnTheCommandLineReachTheHandlerAsAbsolutePaths) {
    TMainInstance first;
    ASSERT_TRUE(first.Listen(nullptr, name));
    QSignalSpy received(&first, &TMainInstance::CommandLineReceived);
    QStringList files;
    first.SetFilesHandler([&](const QStringList& paths) { files += paths; });
    // Relative paths are made absolute against the current directory, which both ends share in
    // this test; a path containing a space stays one path.
    EXPECT_EQ(HandOverFromThread({"a.pcap", "/data/b c.pcapng", "../x.pd"}), HandOver::HandedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !files.isEmpty(); }, 5000));
    EXPECT_EQ(files, (QStringList{QDir::current().absoluteFilePath("a.pcap"), "/data/b c.pcapng",
                                  QDir::current().absoluteFilePath("../x.pd")}));
    ASSERT_EQ(received.size(), 1);
    // The signal text is the parameters as given, each followed by one space.
    EXPECT_EQ(received[0][0].toString(), "a.pcap /data/b c.pcapng ../x.pd ")
        << "the text goes first, unchanged";
}

// Sends `bytes` as a later start would, after reading the instance's answer; gives what the
// instance let through before it closed.
std::size_t SendRaw(const QString& name, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(name);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 0;
    // Reads the one-byte answer first, as a real start does, before sending; the byte's value is
    // not checked.
    char answer = 0;
    (void)!::read(fd, &answer, 1);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return instead of SIGPIPE, which
        // would end the test process. The loop stops at the first failure and reports how much got
        // through.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return sent;
}

TEST_F(GuardAtTest, HostileFramesNeitherCrashNorReachTheHandler) {
    TMainInstance first;
    ASSERT_TRUE(first.Listen(nullptr, name));
    QSignalSpy received(&first, &TMainInstance::CommandLineReceived);
    int handled = 0;
    first.SetFilesHandler([&](const QStringList&) { ++handled; });

    // A frame that claims four gigabytes: the text still counts, no path does.
    std::thread hostile([&] { SendRaw(name, "a.pd \0\xFF\xFF\xFF\xFF/etc/passwd"s); });
    EXPECT_TRUE(received.wait(5000));
    hostile.join();
    ASSERT_EQ(received.size(), 1);
    // Only the text before the zero byte arrives; the handler count, checked below, shows that the
    // path after it was not taken.
    EXPECT_EQ(received[0][0].toString(), "a.pd ");

    // A stream beyond the largest message is cut off and nothing of it is taken.
    std::thread flood([&] { SendRaw(name, std::string(MaxHandOverBytes + 4096, 'x')); });
    // Keeps the event loop running so the instance can read the flood and cut it off; the sending
    // thread ends once sends fail or everything has gone.
    QTest::qWait(500);
    flood.join();
    QTest::qWait(100);
    EXPECT_EQ(received.size(), 1);
    EXPECT_EQ(handled, 0);

    // The instance still answers.
    EXPECT_EQ(HandOverFromThread({"/c.pcap"}), HandOver::HandedOver);
    // handled reaches 1 only from this real hand-over, which shows that neither earlier frame
    // reached the handler.
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled == 1; }, 5000));
}

}  // namespace
}  // namespace quillon
