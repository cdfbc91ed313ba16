#pragma once
// One running instance per user and display: a second start hands its parameters to the first,
// which comes to the front, and the second ends before it creates a window.

#include <QObject>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace quillon {

class TMainInstance : public QObject {
    Q_OBJECT

  public:
    // The guard's socket: "quillon-<uid>-<display>" in $XDG_RUNTIME_DIR when it is set, else in
    // the temporary directory; the display is $DISPLAY, else $WAYLAND_DISPLAY, else "offscreen".
    static QString ServerName();

    // For a start that may be the second: passes PassCommandLineText(parameters) (when not empty)
    // to the instance listening on `serverName` and gives true once that instance has taken it;
    // false when none answers. Parameters exclude the program path.
    static bool HandOverToRunningInstance(const std::vector<std::string>& parameters,
                                          const QString& serverName = ServerName());

    explicit TMainInstance(QObject* parent = nullptr);
    ~TMainInstance() override;

    // Starts answering later starts; each one brings the main window forward. Called before any
    // window exists (so a message box shown while the windows are made cannot leave a later
    // start unanswered); `mainWindow` may be null until SetMainWindow. A socket left behind by an
    // instance that ended without removing it is replaced. False when another instance answers
    // on the name (two starts at the same moment) or the socket cannot be made.
    bool Listen(QWidget* mainWindow, const QString& serverName = ServerName());
    void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }

    QString ListeningName() const;

  signals:
    // The text a later start handed over; the program takes no action on it beyond showing
    // it in a log line when QUILLON_LOG_HANDOVER is set (tests rely on it).
    void CommandLineReceived(const QString& text);

  private:
    void AcceptConnections();
    void BringForward();
    void Deliver(const QString& text);

    QLocalServer* server_;
    QPointer<QWidget> mainWindow_;
};

}  // namespace quillon
