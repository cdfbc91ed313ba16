#include "gui/program/CloseOnSignal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "gui/program/Termination.h"

namespace quillon {

namespace {

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only do async-signal-safe work: it writes one byte that the event loop reads.
int signalPipe[2] = {-1, -1};

extern "C" void NoteSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (write(signalPipe[0], &byte, 1) < 0) {
        // A full socket already holds a wake-up.
    }
    errno = saved;
}

}  // namespace

CloseOnSignal::CloseOnSignal(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;  // the signals keep their default action
    }
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CloseOnSignal::Terminate);
    struct sigaction action = {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Signals) {
        sigaction(signal, &action, nullptr);
    }
}

CloseOnSignal::~CloseOnSignal() {
    if (notifier_ == nullptr) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : Signals) {
        sigaction(signal, &action, nullptr);
    }
    delete notifier_;
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool CloseOnSignal::eventFilter(QObject* watched, QEvent* event) {
    // The application's quit first asks every window to close, which the capture question can
    // refuse; a quit from the session (logout) must end the program all the same.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        RequestTerminateNow();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void CloseOnSignal::Terminate() {
    char bytes[64];
    while (read(signalPipe[1], bytes, sizeof bytes) > 0) {
    }
    RequestTerminateNow();
}

}  // namespace quillon
