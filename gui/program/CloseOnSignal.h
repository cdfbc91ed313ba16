#pragma once
// Requests to terminate from outside the window end the program: SIGTERM, SIGINT and SIGHUP, and
// the application's quit (as the desktop session sends it at logout). Any capture is stopped, the
// options are saved and the program ends, without the question a closing window asks during a
// capture; what the end has to say (a failed save) goes to the error output, never to a box.

#include <QObject>

class QSocketNotifier;

namespace quillon {

class CloseOnSignal : public QObject {
    Q_OBJECT

  public:
    // Installs the signal handlers and watches the application's quit; one instance per process.
    // A request is acted on once the main event loop runs.
    explicit CloseOnSignal(QObject* parent = nullptr);
    ~CloseOnSignal() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Terminate();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillon
