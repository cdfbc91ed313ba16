#include "gui/program/Termination.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

namespace quillon {
namespace {

// How often a request waiting behind a modal box looks again.
constexpr int ModalRetryMs = 50;

struct TerminateState {
    bool Requested = false;
    bool Posted = false;
    bool Urgent = false;  // no waiting for open modal boxes
    bool Done = false;
    bool MainLoop = false;
    unsigned Generation = 0;  // a reset makes requests posted before it void
    std::function<void()> Stopper;
    std::function<void()> Exit;
};

TerminateState& State() {
    static TerminateState state;
    return state;
}

void Post(int delayMs);

void Carry(unsigned generation) {
    TerminateState& state = State();
    if (generation != state.Generation || !state.Posted || state.Done)
        return;
    // A modal box runs an event loop of its own; ending now would end that loop too, and every
    // box the asking step shows after it would close unseen. Before the main loop runs, ending a
    // box's loop would not end the program at all. (Level 0: events processed without any loop.)
    const int level = QThread::currentThread()->loopLevel();
    const bool modalOpen = level > 1 || QApplication::activeModalWidget() != nullptr;
    const bool mayEnd = level == 0 || (state.MainLoop && (state.Urgent || !modalOpen));
    if (!mayEnd) {
        Post(ModalRetryMs);
        return;
    }
    state.Posted = false;
    state.Done = true;
    if (state.Stopper)
        state.Stopper();
    if (state.Exit)
        state.Exit();
    else
        QCoreApplication::exit(0);
}

void Post(int delayMs) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    const unsigned generation = State().Generation;
    QTimer::singleShot(delayMs, app, [generation] { Carry(generation); });
}

}  // namespace

void RequestTerminate() {
    TerminateState& state = State();
    state.Requested = true;
    if (state.Posted || state.Done)
        return;
    state.Posted = true;
    Post(0);
}

void RequestTerminateNow() {
    TerminateState& state = State();
    state.Urgent = true;
    // The main loop has ended, and a box of the end (a failed save) runs a loop of its own:
    // ending every loop closes it, and any box after it returns at once.
    if (state.Done && QThread::currentThread()->loopLevel() > 0) {
        if (state.Exit)
            state.Exit();
        else
            QCoreApplication::exit(0);
        return;
    }
    RequestTerminate();
}

bool TerminateRequested() {
    return State().Requested;
}

bool TerminateUnattended() {
    return State().Urgent;
}

void MainLoopStarting() {
    State().MainLoop = true;
}

void SetTerminateStopper(std::function<void()> stopper) {
    State().Stopper = std::move(stopper);
}

void SetTerminateExit(std::function<void()> exit) {
    State().Exit = std::move(exit);
}

void ResetTerminateRequest() {
    TerminateState& state = State();
    state.Requested = false;
    state.Posted = false;
    state.Urgent = false;
    state.Done = false;
    ++state.Generation;
}

}  // namespace quillon
