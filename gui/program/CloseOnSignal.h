#pragma once
// SIGTERM, SIGINT and SIGHUP close the main window as the user would: while idle the program
// saves its options and ends; during a capture the window only asks whether to stop it.

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

namespace quillon {

class CloseOnSignal : public QObject {
    Q_OBJECT

  public:
    // Installs the signal handlers; one instance per process. A signal is acted on once the event
    // loop runs and the window is set.
    explicit CloseOnSignal(QObject* parent = nullptr);
    ~CloseOnSignal() override;

    void SetWindow(QWidget* window);

  private:
    void CloseWindow();

    QPointer<QWidget> window_;
    QSocketNotifier* notifier_ = nullptr;
    bool closing_ = false;
    bool pending_ = false;  // a signal came before the window was set
};

}  // namespace quillon
