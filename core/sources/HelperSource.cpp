/*
 * Runs the capture helper as a child process and presents it as a PacketSource. Open creates the
 * shared area holding the frame ring, the wake events and a lifeline pipe, and hands their
 * descriptors to the helper at fixed numbers. It then waits, feeding the helper's error output to
 * TakeReport, until the helper reports ready, fails or runs out of time. Reports are recorded
 * under guard_, and drop counts through atomics. Outcome turns the failures before readiness into
 * a HelperOpening, and EndOfHelper turns those after it into the end text. Once the source is
 * open, Drain reads the ring through DrainFrameRing, with this class as the producer answering
 * Done and WaitForFrames.
 */
#include "core/sources/HelperSource.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/sources/CommandProcess.h"
#include "core/sources/FrameRing.h"
#include "core/sources/FrameRingDrain.h"
#include "core/sources/FrameRingReader.h"
#include "core/sources/SharedArea.h"
#include "core/sources/SourceErrorText.h"

namespace quillon {

namespace {

// Prefers the helper's own words, then the system's text for its code, then only the step's name:
// a Bind failure with no text and errno 0 reads "bind failed".
std::string ReasonOf(const HelperReport& report) {
    if (!report.Text.empty()) {
        return report.Text;
    }
    return report.Errno != 0 ? std::string(std::strerror(report.Errno))
                             : std::string(HelperStepName(report.Step)) + " failed";
}

// What a step that failed while capturing was doing, for the message that ends the capture.
std::string CapturingStepName(HelperStep step) {
    switch (step) {
        case HelperStep::Capture:
            return "Receiving";
        case HelperStep::Output:
            return "Handing the frames over";
        default:
            return "The capture helper's step " + std::string(HelperStepName(step));
    }
}

// Retries only on EINTR; a timeout or any other error returns, and callers then check the state
// again themselves.
void PollRestarting(pollfd* fds, nfds_t count, int timeoutMs) {
    while (poll(fds, count, timeoutMs) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool LacksCaptureRight(const HelperOpening& opening) {
    return opening.Errno == EPERM || opening.Errno == EACCES;
}

std::string OpeningFailureText(const HelperOpening& opening) {
    return WithSystemText(opening.Error, opening.Errno);
}

HelperSource::HelperSource() = default;

std::unique_ptr<HelperSource> HelperSource::Open(const std::string& helperPath, HelperTarget target,
                                                 HelperOpening& opening,
                                                 std::chrono::milliseconds wait,
                                                 std::chrono::milliseconds compileWait) {
    // Reset first, so a caller reusing an opening sees no stale flags or error.
    opening = HelperOpening{};
    std::unique_ptr<HelperSource> source(new HelperSource);
    const auto failed = [&opening](std::string error, int code) {
        opening.Error = std::move(error);
        opening.Errno = code;
        return nullptr;
    };
    // Nothing is started unless all three wake events are valid; the code passed on is whatever
    // errno holds now.
    if (!source->framesCame_.Valid() || !source->roomCame_.Valid() ||
        !source->interruptEvent_.Valid()) {
        return failed("No event descriptor for the capture helper", errno);
    }
    std::string error;
    source->area_ = SharedArea::Create(FrameRingBlockBytes(HelperRingBytes), error);
    if (!source->area_) {
        return failed(error, errno);
    }
    // The ring's control block is constructed at the start of the fresh area before the reader or
    // the helper looks at it.
    new (source->area_->Data()) FrameRingControl;
    source->reader_ = std::make_unique<FrameRingReader>(source->area_->Data(),
                                                        source->area_->Size(), &source->roomCame_);
    int lifeline[2];
    // The read end becomes the helper's standard input; O_CLOEXEC keeps the pipe's own descriptors
    // from passing through exec.
    if (pipe2(lifeline, O_CLOEXEC) != 0) {
        return failed("No lifeline for the capture helper", errno);
    }
    // Only the write end is kept. Closing it in Close gives the helper end of input, which ends
    // it.
    source->lifeline_ = lifeline[1];

    // The helper is always asked for ring output here, whatever the caller's target said.
    target.Ring = true;
    std::vector<std::string> argv = HelperArgumentsFor(target);
    argv.insert(argv.begin(), helperPath);
    CommandSetup setup;
    setup.ReadOutput = false;
    setup.Input = lifeline[0];
    setup.Inherited = {{source->area_->Fd(), HelperRingAreaFd},
                       {source->framesCame_.Fd(), HelperFramesEventFd},
                       {source->roomCame_.Fd(), HelperRoomEventFd}};
    // The report callback holds a raw pointer. It stays valid because process_ is declared last
    // and so is destroyed first.
    HelperSource* reports = source.get();
    int code = 0;
    source->process_ = CommandProcess::Start(
        argv, error, code, [reports](std::string_view line) { reports->TakeReport(line); }, setup);
    // This side's copy of the read end is closed whether or not the start worked. The helper then
    // alone holds it and sees end of input once lifeline_ closes.
    close(lifeline[0]);
    if (!source->process_) {
        // Not executable (not in the helper's group, no helper built): EACCES or ENOENT.
        return failed(error, code);
    }

    CommandProcess& process = *source->process_;
    auto until = std::chrono::steady_clock::now() + wait;
    bool compiling = false;
    bool exited = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(source->guard_);
            // Ready is checked before exit. A ready report read in the same turn as the exit still
            // opens the source, and Drain then finds it ended.
            if (source->ready_) {
                opening.Created = opening.Bound = opening.ReceivingAll = true;
                return source;
            }
            // The helper is still at work, on a step of its own time: the wait is that step's.
            if (source->compiling_ && !compiling) {
                compiling = true;
                // The deadline only grows. With wait 10000 ms and compiling reported 3 s in, the
                // limit moves to 63 s after the start.
                until = std::max(until, source->compilingSince_ + compileWait);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        exited = process.Exited();
        if (exited || left.count() <= 0) {
            break;
        }
        pollfd fds[2] = {{process.ErrorFd(), POLLIN, 0}, {process.ExitFd(), POLLIN, 0}};
        // The +1 covers the part of a millisecond that duration_cast truncated. With 4.7 ms left,
        // poll gets 5 ms instead of waking early at 4 and spinning.
        PollRestarting(fds, 2, static_cast<int>(left.count()) + 1);
        // Lines read now reach TakeReport through the callback given to Start, and may set ready_
        // or compiling_ for the next turn.
        process.ReadErrors();
    }
    // Stopping takes the rest of its error output, so every report it wrote is in.
    process.Stop();
    // The exit status if the helper ended; otherwise which deadline ran out and its length.
    const std::string exitText =
        exited      ? process.ExitText()
        : compiling ? "no answer within " + std::to_string(compileWait.count()) +
                          " ms of compiling the filter expression, stopped"
                    : "no answer within " + std::to_string(wait.count()) + " ms, stopped";
    std::lock_guard<std::mutex> lock(source->guard_);
    opening = source->Outcome(exitText);
    // A ready report can still arrive during Stop's final read. The source is refused anyway,
    // because the helper is already stopped.
    if (source->ready_) {
        // Open just as the wait ended: too late for this start, the helper is stopped.
        opening.ReceivingAll = false;
        opening.Error = "The capture helper answered too late.";
        opening.Errno = 0;
    }
    return nullptr;
}

HelperSource::~HelperSource() {
    Close();
}

void HelperSource::Close() {
    // Set to -1 after closing, so a second Close, such as the destructor's after an explicit one,
    // does not close the descriptor twice.
    if (lifeline_ >= 0) {
        close(lifeline_);
        lifeline_ = -1;
    }
    // The helper ends at once; waiting for it to have gone is left to the process's own thread.
    if (process_) {
        process_->StopSoon();
    }
}

bool HelperSource::Closed() const {
    // A source whose helper never started has nothing left to wait for.
    return !process_ || process_->Finished();
}

void HelperSource::LandFramesIn(FrameLanding* landing) {
    reader_->LandIn(landing);
}

void HelperSource::TakeReport(std::string_view line) {
    const std::optional<HelperReport> report = ParseHelperReport(line);
    if (!report) {
        return;
    }
    // Drop counts bypass guard_. The count is stored before the release store of dropsKnown_, so a
    // reader that acquires true sees at least that count.
    if (report->What == HelperReport::Kind::Drops) {
        drops_.store(report->Dropped, std::memory_order_relaxed);
        dropsKnown_.store(true, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> lock(guard_);
    if (report->What == HelperReport::Kind::Working) {
        // Only the first filter report starts the compile clock; working reports for other steps
        // change nothing.
        if (report->Step == HelperStep::Filter && !compiling_) {
            compiling_ = true;
            compilingSince_ = std::chrono::steady_clock::now();
        }
    } else if (report->What == HelperReport::Kind::Ready) {
        ready_ = true;
    } else if (ready_) {
        lateFailures_.push_back(*report);
    } else {
        failures_.push_back(*report);
    }
}

HelperOpening HelperSource::Outcome(const std::string& exitText) const {
    HelperOpening opening;
    // With an empty list every step stays false except Filtered and Admitted, which default to
    // true.
    if (failures_.empty()) {
        // Nothing reported: nothing is known to have worked.
        opening.Error = "The capture helper ended without a report (" + exitText + ").";
        return opening;
    }
    // Every step starts as passed, and each reported failure clears its own flag.
    opening.Created = opening.Bound = opening.ReceivingAll = true;
    HelperStep first = HelperStep::Capture;
    for (const HelperReport& failure : failures_) {
        switch (failure.Step) {
            case HelperStep::Create:
                opening.Created = false;
                break;
            // A bad command line counts against Bound, like a missing interface.
            case HelperStep::Arguments:
            case HelperStep::Bind:
                opening.Bound = false;
                break;
            case HelperStep::Filter:
                opening.Filtered = false;
                break;
            case HelperStep::Limit:
                opening.Admitted = false;
                break;
            default:
                break;
        }
        // Whatever failed, the capture did not open.
        opening.ReceivingAll = false;
        // The earliest step in HelperStep order gives the reason: reports of Filter then Bind
        // leave Bind's text and code. The empty check lets the first report take the place even
        // when its step is Capture, the starting value.
        if (opening.Error.empty() || failure.Step < first) {
            first = failure.Step;
            opening.Error = ReasonOf(failure);
            opening.Errno = failure.Errno;
        }
    }
    return opening;
}

PacketSource::Drained HelperSource::Drain(FrameSink& sink, int maxFrames) {
    const Drained drained = DrainFrameRing(*reader_, sink, maxFrames, interrupted_, framesCame_,
                                           interruptEvent_, *this);
    // Damage to the ring takes precedence over the helper's own account of its end.
    if (drained.Ended) {
        endText_ = reader_->Damaged() ? "The capture helper handed over damaged frames (" +
                                            reader_->Fault() + "); the capture was stopped."
                                      : EndOfHelper();
    }
    return drained;
}

bool HelperSource::Done() {
    // Sticky, so once the exit has been seen the process is not asked again.
    helperExited_ = helperExited_ || process_->Exited();
    return helperExited_;
}

void HelperSource::WaitForFrames(int framesFd, int interruptFd, int timeoutMs) {
    pollfd fds[4] = {{framesFd, POLLIN, 0},
                     {interruptFd, POLLIN, 0},
                     {process_->ErrorFd(), POLLIN, 0},
                     {process_->ExitFd(), POLLIN, 0}};
    PollRestarting(fds, 4, timeoutMs);
    // Error output is read whenever it is readable, so late failures and drop counts are taken
    // while waiting for frames. The exit descriptor only cuts the wait short so that Done can
    // look.
    if (fds[2].revents != 0) {
        process_->ReadErrors();
    }
}

std::string HelperSource::EndOfHelper() {
    // Its last reports went out before it did.
    process_->ReadErrors();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(guard_);
        // Each failure after readiness becomes its own line, with its step phrased by
        // CapturingStepName, ahead of the exit line.
        for (const HelperReport& failure : lateFailures_) {
            text += FailureText(CapturingStepName(failure.Step), ReasonOf(failure), failure.Errno) +
                    "\n";
        }
    }
    const std::string exit = process_->ExitText();
    // With no late failures and an exit text of, say, "status 1", this reads "The capture helper
    // ended with status 1."; an empty exit text gives "The capture helper ended."
    return text + "The capture helper ended" + (exit.empty() ? "." : " with " + exit + ".");
}

void HelperSource::Interrupt() {
    // The flag is set before the signal, so a Drain woken by the event finds it already set.
    interrupted_.store(true, std::memory_order_release);
    interruptEvent_.Signal();
}

bool HelperSource::KernelDrops(std::uint64_t& dropped) {
    // The reports wait in the pipe until read; this is the worker's regular look at them.
    process_->ReadErrors();
    // Stays false until the first drops report has been taken.
    if (!dropsKnown_.load(std::memory_order_acquire)) {
        return false;
    }
    dropped = drops_.load(std::memory_order_relaxed);
    return true;
}

}  // namespace quillon
