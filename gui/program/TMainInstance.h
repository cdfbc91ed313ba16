#pragma once
// One running instance per user and display: a second start hands its parameters to the first,
// which comes to the front, and the second ends before it creates a window.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace quillon {

class TMainInstance : public QObject {
    Q_OBJECT

  public:
    enum class HandOverResult {
        HandedOver,    // a running instance took the parameters
        NoInstance,    // nobody listens on the name (or only a socket file is left)
        NoAnswer,      // an instance holds the name but did not answer in time
        ForeignOwner,  // the socket belongs to another user; nothing was sent
    };

    // The most connections the running instance keeps open at once, and how long each may take.
    static constexpr int MaxOpenConnections = 16;
    static constexpr int ConnectionTimeoutMs = 3000;

    // The guard's socket in GuardDirectory: "quillon-<uid>-<display>" in the runtime directory,
    // "quillon-<uid>-<host>-<display>" in the home's cache (SocketPath). Empty, with the reason
    // in `error`, when there is no directory only this user can enter or no name fits.
    static QString ServerName(QString* error = nullptr);
    // $XDG_RUNTIME_DIR (`runtimeDir`) when it is a directory of this user that nobody else may
    // enter; else "<cacheHome>/quillon" in the user's own home, made with mode 0700 (cacheHome
    // too) when missing and refused (empty, the reason in `error`) unless it is a real directory
    // of this user without group or other rights. No name another user can create is used.
    static QString GuardDirectory(const QString& runtimeDir, const QString& cacheHome,
                                  QString* error);
    // $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache (the home from the user
    // database when HOME is unset or relative).
    static QString CacheHome();
    // "<dir>/quillon-<uid>-<host>-<display>" (without "<host>-" when `host` is empty); where that
    // is too long for a local socket's address, host and display are replaced by a digest of
    // both. Empty, with the reason in `error`, when even that does not fit.
    static QString SocketPath(const QString& dir, const QString& host, const QString& display,
                              QString* error);
    // One name per display: the X display without the "unix" host and the screen (":0", ":0.0"
    // and "unix:0" are ":0"); a Wayland name as it is; "/" becomes "_".
    static QString NormalizedDisplay(const QString& display);

    // For a start that may be the second: checks that the instance listening on `serverName`
    // runs as this user, waits for its answer, then sends HandOverText(parameters) and
    // each parameter as an absolute path (EncodeHandOver). Parameters exclude the program path.
    static HandOverResult HandOverToRunningInstance(const std::vector<std::string>& parameters,
                                                    const QString& serverName);
    // The line a start that must not run prints before it ends.
    static QString RefusalText(HandOverResult result, const QString& serverName);

    explicit TMainInstance(QObject* parent = nullptr);
    ~TMainInstance() override;

    // Starts answering later starts; each one brings the main window forward. Called before any
    // window exists (so a message box shown while the windows are made cannot leave a later
    // start unanswered); `mainWindow` may be null until SetMainWindow. A socket left behind by an
    // instance that ended (nobody listens) is replaced. False when another instance holds the
    // name, answering or not, or the socket cannot be made.
    bool Listen(QWidget* mainWindow, const QString& serverName);
    void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }
    // Called with the absolute paths a later start sent, in its order.
    void SetFilesHandler(std::function<void(const QStringList&)> handler) {
        filesHandler_ = std::move(handler);
    }

    QString ListeningName() const;
    QString ListenError() const;

  signals:
    // The text a later start handed over; the program takes no action on it.
    void CommandLineReceived(const QString& text);
    // The absolute paths a later start handed over, in its order, before the files handler runs.
    void FilesReceived(const QStringList& paths);

  private:
    void AcceptConnections();
    void BringForward();
    void Deliver(const QByteArray& received);

    QLocalServer* server_;
    QPointer<QWidget> mainWindow_;
    std::function<void(const QStringList&)> filesHandler_;
    int openConnections_ = 0;
};

}  // namespace quillon
