#include "gui/program/TMainInstance.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/util/HandOverMessage.h"
#include "core/util/HandOverText.h"

namespace quillon {

namespace {

// The first instance answers at once with this byte, so a start can tell a live instance from a
// socket file whose owner is gone or stuck.
constexpr char Ready = 'Q';
constexpr int AnswerTimeoutMs = 3000;

QString ErrnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// True when `path` is a directory (not a link to one) of this user that nobody else may enter.
bool IsPrivateDirectory(const QString& path, QString* why) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        *why = ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = QStringLiteral("it is not a directory");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *why = QStringLiteral("it belongs to another user");
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *why = QStringLiteral("other users may enter it (mode %1)")
                   .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

QString DisplayName() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            return TMainInstance::NormalizedDisplay(value);
        }
    }
    return QStringLiteral("offscreen");
}

// This machine's name as one file name.
QString HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return QStringLiteral("localhost");
    }
    return QString::fromLocal8Bit(name).replace(u'/', u'_');
}

// The user the peer of a connected local socket runs as; false when the system cannot say.
bool PeerUser(const QLocalSocket& socket, uid_t& user) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                     &credentials, &size) != 0) {
        return false;
    }
    user = credentials.uid;
    return true;
}

}  // namespace

QString TMainInstance::NormalizedDisplay(const QString& display) {
    QString name = display;
    const int colon = name.lastIndexOf(u':');
    if (colon >= 0 && !name.startsWith(u'/')) {
        QString host = name.left(colon);
        QString number = name.mid(colon + 1);
        const int dot = number.indexOf(u'.');
        if (dot >= 0) {
            number.truncate(dot);  // the screen is one display's part
        }
        if (host == QStringLiteral("unix")) {
            host.clear();  // the local socket, as an empty host
        }
        name = host + u':' + number;
    }
    // WAYLAND_DISPLAY may be a path; the name has to stay one file name.
    name.replace(u'/', u'_');
    return name;
}

QString TMainInstance::GuardDirectory(const QString& runtimeDir, const QString& cacheHome,
                                      QString* error) {
    QString why;
    if (!runtimeDir.isEmpty() && IsPrivateDirectory(runtimeDir, &why)) {
        return runtimeDir;
    }
    // Without a runtime directory of its own, the user's home holds the socket: a shared
    // directory such as /tmp would let another user take the name first and block every start.
    const auto refuse = [error](const QString& text) {
        if (error != nullptr) {
            *error = text;
        }
        return QString();
    };
    if (cacheHome.isEmpty() || !QDir::isAbsolutePath(cacheHome)) {
        return refuse(
            QStringLiteral("no runtime directory and no home directory to hold the "
                           "single-instance socket"));
    }
    const QString dir = QDir(cacheHome).filePath(QStringLiteral("quillon"));
    for (const QString& path : {cacheHome, dir}) {
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            return refuse(
                QStringLiteral("cannot create the directory %1: %2").arg(path, ErrnoText(errno)));
        }
    }
    if (!IsPrivateDirectory(dir, &why)) {
        return refuse(
            QStringLiteral("%1 cannot hold the single-instance socket: %2").arg(dir, why));
    }
    return dir;
}

QString TMainInstance::CacheHome() {
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(cache)) {
        return cache;
    }
    QString home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(home)) {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? QFile::decodeName(user->pw_dir) : QString();
    }
    return QDir::isAbsolutePath(home) ? QDir(home).filePath(QStringLiteral(".cache")) : QString();
}

QString TMainInstance::SocketPath(const QString& dir, const QString& host, const QString& display,
                                  QString* error) {
    const QString prefix = QStringLiteral("quillon-%1-").arg(static_cast<qulonglong>(getuid()));
    const QString place = host.isEmpty() ? display : host + u'-' + display;
    const auto fits = [](const QString& path) {
        return static_cast<std::size_t>(QFile::encodeName(path).size()) <
               sizeof(sockaddr_un::sun_path);
    };
    const QString full = QDir(dir).filePath(prefix + place);
    if (fits(full)) {
        return full;
    }
    // One place still gives one name, whatever its length.
    const QByteArray digest =
        QCryptographicHash::hash(place.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString shortened = QDir(dir).filePath(prefix + QString::fromLatin1(digest));
    if (fits(shortened)) {
        return shortened;
    }
    if (error != nullptr) {
        *error = QStringLiteral(
                     "%1 is too long a path for the single-instance socket (at most %2 "
                     "bytes)")
                     .arg(shortened)
                     .arg(sizeof(sockaddr_un::sun_path) - 1);
    }
    return {};
}

QString TMainInstance::ServerName(QString* error) {
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir = GuardDirectory(runtimeDir, CacheHome(), error);
    if (dir.isEmpty()) {
        return {};
    }
    // A home may be shared by several machines (NFS), each with its own instance.
    return SocketPath(dir, dir == runtimeDir ? QString() : HostName(), DisplayName(), error);
}

TMainInstance::HandOverResult TMainInstance::HandOverToRunningInstance(
    const std::vector<std::string>& parameters, const QString& serverName) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(AnswerTimeoutMs)) {
        // Refused: a socket file whose owner is gone. A timeout means an instance that cannot
        // take connections, which still holds the name.
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError ||
                       error == QLocalSocket::ConnectionRefusedError
                   ? HandOverResult::NoInstance
                   : HandOverResult::NoAnswer;
    }
    uid_t peer = 0;
    if (!PeerUser(socket, peer) || peer != ::geteuid()) {
        socket.abort();
        return HandOverResult::ForeignOwner;
    }
    if (!socket.waitForReadyRead(AnswerTimeoutMs) || !socket.read(1).startsWith(Ready)) {
        socket.abort();
        return HandOverResult::NoAnswer;
    }
    std::vector<std::string> paths;
    for (const std::string& parameter : parameters) {
        const QString absolute =
            QDir::current().absoluteFilePath(QString::fromStdString(parameter));
        paths.push_back(QFile::encodeName(absolute).toStdString());
    }
    const std::string message = EncodeHandOver(HandOverText(parameters), paths);
    if (!message.empty()) {
        socket.write(message.data(), static_cast<qint64>(message.size()));
        socket.waitForBytesWritten(AnswerTimeoutMs);
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(AnswerTimeoutMs);
    }
    return HandOverResult::HandedOver;
}

QString TMainInstance::RefusalText(HandOverResult result, const QString& serverName) {
    switch (result) {
        case HandOverResult::NoAnswer:
            return QStringLiteral(
                       "quillon: another instance holds %1 but does not answer; this start ends "
                       "without a window")
                .arg(serverName);
        case HandOverResult::ForeignOwner:
            return QStringLiteral(
                       "quillon: %1 belongs to another user; nothing was handed over and this "
                       "start ends")
                .arg(serverName);
        case HandOverResult::HandedOver:
        case HandOverResult::NoInstance:
            break;
    }
    return QStringLiteral("quillon: the single-instance guard cannot listen on %1").arg(serverName);
}

TMainInstance::TMainInstance(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    server_->setMaxPendingConnections(MaxOpenConnections);
    connect(server_, &QLocalServer::newConnection, this, &TMainInstance::AcceptConnections);
}

TMainInstance::~TMainInstance() {
    server_->close();
}

// The socket is bound under its own name, never moved into place, so binding fails while the
// name exists and two starts cannot both take it. The name lies in a directory only this user
// can enter.
bool TMainInstance::Listen(QWidget* mainWindow, const QString& serverName) {
    mainWindow_ = mainWindow;
    if (server_->listen(serverName)) {
        return true;
    }
    if (server_->serverError() != QAbstractSocket::AddressInUseError) {
        return false;
    }
    // The name is taken: by a live instance, or by the socket file of one that crashed. Only a
    // refused connection shows the latter; a live instance may be too busy to accept at once.
    QLocalSocket probe;
    probe.connectToServer(serverName);
    if (probe.waitForConnected(AnswerTimeoutMs) ||
        probe.error() != QLocalSocket::ConnectionRefusedError) {
        probe.abort();
        return false;
    }
    QLocalServer::removeServer(serverName);
    return server_->listen(serverName);
}

QString TMainInstance::ListeningName() const {
    return server_->fullServerName();
}

QString TMainInstance::ListenError() const {
    return server_->errorString();
}

// Each later start is answered at once and must have sent everything within
// ConnectionTimeoutMs; beyond MaxOpenConnections open at once, or MaxHandOverBytes from one, a
// connection is closed, so idle or flooding clients cannot use up this process's descriptors.
void TMainInstance::AcceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (openConnections_ >= MaxOpenConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++openConnections_;
        connect(socket, &QObject::destroyed, this, [this] { --openConnections_; });
        struct Connection {
            QByteArray Received;
            bool Refused = false;
        };
        auto connection = std::make_shared<Connection>();
        const auto refuse = [socket, connection] {
            connection->Refused = true;
            socket->abort();
        };
        connect(socket, &QLocalSocket::readyRead, socket, [socket, connection, refuse] {
            if (connection->Refused) {
                return;
            }
            const QByteArray chunk = socket->readAll();
            if (static_cast<std::size_t>(connection->Received.size() + chunk.size()) >
                MaxHandOverBytes) {
                refuse();
                return;
            }
            connection->Received.append(chunk);
        });
        QTimer::singleShot(ConnectionTimeoutMs, socket, refuse);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, connection] {
            if (!connection->Refused) {
                const QByteArray rest = socket->readAll();
                if (static_cast<std::size_t>(connection->Received.size() + rest.size()) <=
                    MaxHandOverBytes) {
                    connection->Received.append(rest);
                    Deliver(connection->Received);
                }
            }
            connection->Refused = true;  // delivered once
            socket->deleteLater();
        });
        socket->write(&Ready, 1);
        socket->flush();
        BringForward();
    }
}

void TMainInstance::Deliver(const QByteArray& received) {
    const HandOverMessage message = DecodeHandOver(
        std::string_view(received.constData(), static_cast<std::size_t>(received.size())));
    if (!message.Text.empty()) {
        emit CommandLineReceived(QString::fromStdString(message.Text));
    }
    QStringList paths;
    for (const std::string& path : message.Paths) {
        paths << QFile::decodeName(QByteArray::fromStdString(path));
    }
    if (paths.isEmpty()) {
        return;
    }
    emit FilesReceived(paths);
    if (filesHandler_) {
        filesHandler_(paths);
    }
}

// A modal box open in this instance (the About box, a message) is what the user must answer
// first, so it comes forward above the main window.
void TMainInstance::BringForward() {
    if (!mainWindow_) {
        return;
    }
    if (mainWindow_->isMinimized()) {
        mainWindow_->showNormal();
    } else if (mainWindow_->isHidden()) {
        mainWindow_->show();
    }
    mainWindow_->raise();
    mainWindow_->activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

}  // namespace quillon
