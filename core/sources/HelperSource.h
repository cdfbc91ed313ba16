#pragma once
// An adapter captured through the capture helper (quillon-capture): the helper opens the adapter
// with the only right to capture and hands its frames over through a frame ring in a sealed shared
// area this side creates. Its report lines say which opening step failed (with the system's code),
// when the capture is open, and how many frames the kernel dropped. The helper ends when the
// lifeline this side holds closes; a helper that ends on its own, or writes nonsense into the
// ring, ends the source with a reason.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/sources/FrameRingDrain.h"
#include "core/sources/HelperArguments.h"
#include "core/sources/HelperReport.h"
#include "core/sources/PacketSource.h"
#include "core/sources/WakeEvent.h"

namespace quillon {

class CommandProcess;
class FrameRingReader;
class SharedArea;

// How the opening steps went; each step that failed is false. Error: the first failure's reason;
// Errno: its system error code (0 when the system gave none).
struct HelperOpening {
    bool Created = false;       // the helper ran and had the right to capture
    bool Bound = false;         // the interface was found
    bool ReceivingAll = false;  // promiscuous, filtered and active: the capture is open
    bool Filtered = true;       // false: the filter expression was not taken (Error says why)
    bool Admitted = true;       // false: the user runs as many helpers as allowed (Error says so)
    std::string Error;
    int Errno = 0;
};

// True when the opening failed for want of a right: the helper lacks its capability, or the user
// may not run the helper (EPERM or EACCES).
bool LacksCaptureRight(const HelperOpening& opening);
// The first failure's reason with the system's text for its code, for the message under it.
std::string OpeningFailureText(const HelperOpening& opening);

class HelperSource : public PacketSource, private FrameRingProducer {
  public:
    // Longest wait at the start for the helper's first answer.
    static constexpr std::chrono::milliseconds ReadyWait{10000};
    // Longest wait, from its report that it compiles the filter expression, for the rest: a long
    // expression takes the helper seconds of its own to compile on a busy machine.
    static constexpr std::chrono::milliseconds CompileWait{60000};

    // Starts the helper at `helperPath` for `target` and waits, at most `wait` (or, once the
    // helper reports it compiles the expression, at most `compileWait` from then), until it
    // reports the capture open, or reports its failures and ends. The source once it is open;
    // nothing otherwise, with `opening` saying which steps failed (a helper that cannot be
    // started or does not answer: every step, the first as the cause).
    static std::unique_ptr<HelperSource> Open(const std::string& helperPath, HelperTarget target,
                                              HelperOpening& opening,
                                              std::chrono::milliseconds wait = ReadyWait,
                                              std::chrono::milliseconds compileWait = CompileWait);
    // Closes the source as Close does and waits until the helper has been reaped.
    ~HelperSource() override;

    // Ended once the helper has ended (every frame it published taken) or has written nonsense
    // into the ring; EndText then says how, with its exit status or signal and the failures it
    // reported.
    Drained Drain(FrameSink& sink, int maxFrames) override;
    void Interrupt() override;
    // Closes the lifeline and stops the helper (its whole process group), which ends at once;
    // Closed once it has been reaped.
    void Close() override;
    bool Closed() const override;
    // The ring's datagrams are copied once, into `landing` where it has room.
    void LandFramesIn(FrameLanding* landing) override;
    // The helper's last drops report.
    bool KernelDrops(std::uint64_t& dropped) override;
    std::string EndText() const override { return endText_; }

  private:
    HelperSource();
    // The ring's producer is the helper: done once it has exited.
    bool Done() override;
    void WaitForFrames(int framesFd, int interruptFd, int timeoutMs) override;
    void TakeReport(std::string_view line);
    // The opening as the helper's reports tell it, once it said it is open or ended.
    HelperOpening Outcome(const std::string& exitText) const;
    // Why the capture ended: the helper's failures since it was open, and its exit.
    std::string EndOfHelper();

    std::unique_ptr<SharedArea> area_;
    WakeEvent framesCame_;
    WakeEvent roomCame_;
    WakeEvent interruptEvent_;
    int lifeline_ = -1;  // the write end; the helper holds the read end as its standard input
    std::unique_ptr<FrameRingReader> reader_;
    std::atomic<bool> interrupted_{false};
    bool helperExited_ = false;
    std::string endText_;  // the worker's, read once the source has ended

    mutable std::mutex guard_;
    bool ready_ = false;
    bool compiling_ = false;  // the helper reported it compiles the expression
    std::chrono::steady_clock::time_point compilingSince_;
    std::vector<HelperReport> failures_;      // before the capture was open
    std::vector<HelperReport> lateFailures_;  // after
    std::atomic<bool> dropsKnown_{false};
    std::atomic<std::uint64_t> drops_{0};
    // Last, so the helper is gone before anything it reports into.
    std::unique_ptr<CommandProcess> process_;
};

}  // namespace quillon
