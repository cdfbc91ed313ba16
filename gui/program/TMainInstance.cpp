#include "gui/program/TMainInstance.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "core/util/CommandLineText.h"

namespace quillon {

namespace {

// The first instance answers at once with this byte, so a start can tell a live instance from a
// socket file whose owner is gone or stuck.
constexpr char Ready = 'Q';
constexpr int AnswerTimeoutMs = 3000;
// A command line is short; anything longer is not one of ours and is not kept.
constexpr qint64 MaxHandOverBytes = 64 * 1024;

QString DisplayName() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            // WAYLAND_DISPLAY may be a path; the name has to stay one file name.
            value.replace(u'/', u'_');
            return value;
        }
    }
    return QStringLiteral("offscreen");
}

}  // namespace

QString TMainInstance::ServerName() {
    const QString name =
        QStringLiteral("quillon-%1-%2").arg(static_cast<qulonglong>(getuid())).arg(DisplayName());
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir(runtimeDir).exists()) {
        return QDir(runtimeDir).filePath(name);
    }
    return name;
}

bool TMainInstance::HandOverToRunningInstance(const std::vector<std::string>& parameters,
                                              const QString& serverName) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(AnswerTimeoutMs)) {
        return false;
    }
    if (!socket.waitForReadyRead(AnswerTimeoutMs) || !socket.read(1).startsWith(Ready)) {
        return false;
    }
    const std::string text = PassCommandLineText(parameters);
    if (!text.empty()) {
        socket.write(text.data(), static_cast<qint64>(text.size()));
        socket.waitForBytesWritten(AnswerTimeoutMs);
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(AnswerTimeoutMs);
    }
    return true;
}

TMainInstance::TMainInstance(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &TMainInstance::AcceptConnections);
}

TMainInstance::~TMainInstance() {
    server_->close();
}

// The socket is bound under its own name, never moved into place, so binding fails while the
// name exists and two starts cannot both take it. The name lies in the user's runtime directory
// (or carries the user id), and the socket's mode follows the umask.
bool TMainInstance::Listen(QWidget* mainWindow, const QString& serverName) {
    mainWindow_ = mainWindow;
    if (server_->listen(serverName)) {
        return true;
    }
    if (server_->serverError() != QAbstractSocket::AddressInUseError) {
        return false;
    }
    // The name is taken: by a live instance, or by the socket file of one that crashed.
    QLocalSocket probe;
    probe.connectToServer(serverName);
    if (probe.waitForConnected(AnswerTimeoutMs)) {
        probe.abort();
        return false;
    }
    QLocalServer::removeServer(serverName);
    return server_->listen(serverName);
}

QString TMainInstance::ListeningName() const {
    return server_->fullServerName();
}

void TMainInstance::AcceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        auto take = [socket, received] {
            const QByteArray chunk = socket->readAll();
            if (received->size() + chunk.size() <= MaxHandOverBytes) {
                received->append(chunk);
            }
        };
        connect(socket, &QLocalSocket::readyRead, socket, take);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received, take] {
            take();
            socket->deleteLater();
            if (!received->isEmpty()) {
                Deliver(QString::fromUtf8(*received));
            }
        });
        socket->write(&Ready, 1);
        socket->flush();
        BringForward();
    }
}

void TMainInstance::Deliver(const QString& text) {
    if (qEnvironmentVariableIsSet("QUILLON_LOG_HANDOVER")) {
        std::fprintf(stderr, "quillon: handed over: [%s]\n", text.toUtf8().constData());
        std::fflush(stderr);
    }
    emit CommandLineReceived(text);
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
