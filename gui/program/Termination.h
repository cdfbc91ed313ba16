#pragma once
// Ending the program on request: a step that cannot go on, a signal, or the desktop session
// ending. The stopper runs first (the main window stops any capture, joining its worker and
// closing its file), then the event loop ends without asking any window whether it may close.

#include <functional>

namespace quillon {

// Asks the application to end once control is back in the main event loop and no modal box is
// open, so every message the asking step shows after it is still seen; the caller goes on.
void RequestTerminate();
// Asks the application to end as soon as the event loop runs, closing any open modal box (a
// signal or the session's end must not wait for a box nobody answers); the caller goes on.
// Made again once the end is under way, it closes a box that the end itself shows.
void RequestTerminateNow();
// True from the first request on; no capture starts after it.
bool TerminateRequested();
// True once a signal or the desktop session asked for the end: nobody may be there to answer a
// box, so what the end has to say goes to the error output instead.
bool TerminateUnattended();
// Said by the program entry right before it runs the main event loop: requests made while the
// windows are being made (a message box runs a loop of its own then) wait for it.
void MainLoopStarting();
// Runs once, right before the loop ends; an empty function sets none.
void SetTerminateStopper(std::function<void()> stopper);
// Ends the loop; QCoreApplication::exit(0) unless replaced (tests record the end instead).
void SetTerminateExit(std::function<void()> exit);
// Forgets a request and one still waiting (tests start each case afresh).
void ResetTerminateRequest();

}  // namespace quillon
