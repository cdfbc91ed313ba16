#pragma once
// A wake-up one thread or process gives another: an event descriptor (eventfd) that polls as
// readable once signalled, until cleared. Signals given before a clear count as one.

namespace quillon {

class WakeEvent {
  public:
    // A new event, close-on-exec and non-blocking; Valid() is false when the system gave none.
    WakeEvent();
    // Takes `fd`, an event descriptor handed over by another process, as its own, and makes it
    // non-blocking whatever the other process chose.
    explicit WakeEvent(int fd);
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Wakes whoever polls the descriptor. Never blocks; safe from any thread or signal handler.
    // False when the descriptor refused the write (it is not an event descriptor).
    bool Signal() const;
    // Takes every signal given so far, so the descriptor no longer polls readable.
    void Clear() const;

    // True when `fd` is an event descriptor: a descriptor handed over as one is checked first.
    static bool IsEventDescriptor(int fd);

  private:
    int fd_ = -1;
};

}  // namespace quillon
