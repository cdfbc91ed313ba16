/*
 * Starts the capture helper as a CommandSource whose standard error lines are parsed as reports,
 * and waits for it to say the capture is open. TakeReport runs on the relay thread or inside Stop.
 * Drop counts go to atomics that KernelDrops reads, while Ready and failure reports go under
 * guard_ and wake the waiting Open. Open checks the condition and the helper's exit every 20 ms
 * until it is ready, has exited or the wait is over. When it fails, Open stops the helper and
 * turns the collected failures into a HelperOpening through Outcome. Once open, dispatching,
 * breaking and the end text pass to the command source.
 */
#include "core/capture/HelperSource.h"

#include <cstring>

#include "core/capture/CommandProcess.h"
#include "core/capture/CommandSource.h"

namespace quillon {

namespace {

// An exit sends no notification, so the condition wait is cut to this pause and the exit is
// checked after each one.
constexpr auto ReportPause = std::chrono::milliseconds(20);

std::string ReasonOf(const HelperReport& report) {
    if (!report.Text.empty()) {
        return report.Text;
    }
    // The report's own text comes first, then the errno's text, then "<step name> failed".
    return report.Errno != 0 ? std::string(std::strerror(report.Errno))
                             : std::string(HelperStepName(report.Step)) + " failed";
}

}  // namespace

std::unique_ptr<HelperSource> HelperSource::Open(const std::string& helperPath,
                                                 const HelperTarget& target, HelperOpening& opening,
                                                 std::chrono::milliseconds wait) {
    opening = HelperOpening{};
    std::unique_ptr<HelperSource> source(new HelperSource);
    std::vector<std::string> argv = HelperArgumentsFor(target);
    argv.insert(argv.begin(), helperPath);
    // The handler is called only until Stop returns, and command_ is destroyed before the other
    // members, so this raw pointer never outlives what it writes into.
    HelperSource* reports = source.get();
    source->command_ = CommandSource::Start(
        argv, opening.Error, [reports](std::string_view line) { reports->TakeReport(line); });
    if (!source->command_) {
        // Not executable (not in the helper's group, no helper built): no right to capture.
        return nullptr;
    }
    CommandProcess& process = source->command_->Process();
    const auto until = std::chrono::steady_clock::now() + wait;
    bool exited = false;
    {
        std::unique_lock<std::mutex> lock(source->guard_);
        while (!source->ready_ && !exited && std::chrono::steady_clock::now() < until) {
            source->changed_.wait_for(lock, ReportPause);
            // The lock is released while the exit is checked, so TakeReport on the relay thread is
            // not held up.
            lock.unlock();
            exited = process.WaitExit(std::chrono::milliseconds(0));
            lock.lock();
        }
        if (source->ready_) {
            opening.Created = opening.Bound = opening.ReceivingAll = true;
            return source;
        }
    }
    // Stopping reads the rest of its error output, so every report it wrote is in.
    process.Stop();
    // For example, a wait of 10000 ms with no answer gives "no answer within 10000 ms, stopped".
    const std::string exitText =
        exited ? process.ExitText()
               : "no answer within " + std::to_string(wait.count()) + " ms, stopped";
    std::lock_guard<std::mutex> lock(source->guard_);
    opening = source->Outcome(exitText);
    // A Ready report read while Stop drained standard error sets ready_ after the loop.
    if (source->ready_) {
        // Open just as the wait ended: too late for this start, the helper is stopped.
        opening.ReceivingAll = false;
        opening.Error = "The capture helper answered too late.";
    }
    return nullptr;
}

HelperSource::~HelperSource() {
    // The helper and relay are stopped and joined while guard_ and the report fields still exist.
    command_.reset();
}

void HelperSource::TakeReport(std::string_view line) {
    const std::optional<HelperReport> report = ParseHelperReport(line);
    if (!report) {
        return;
    }
    if (report->What == HelperReport::Kind::Drops) {
        drops_.store(report->Dropped, std::memory_order_relaxed);
        dropsKnown_.store(true, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> lock(guard_);
    if (report->What == HelperReport::Kind::Ready) {
        ready_ = true;
    } else {
        failures_.push_back(*report);
    }
    changed_.notify_all();
}

HelperOpening HelperSource::Outcome(const std::string& exitText) const {
    HelperOpening opening;
    if (failures_.empty()) {
        // Nothing reported: nothing is known to have worked.
        opening.Error = "The capture helper ended without a report (" + exitText + ").";
        return opening;
    }
    // Every step starts as true and is cleared for each failed one. The reason kept is the one
    // whose step compares lowest, and among equal steps the earliest report wins. For example,
    // failures at Bind then Create clear all three flags and keep Create's reason if Create
    // compares below Bind.
    opening.Created = opening.Bound = opening.ReceivingAll = true;
    HelperStep first = HelperStep::Capture;
    for (const HelperReport& failure : failures_) {
        switch (failure.Step) {
            case HelperStep::Create:
                opening.Created = false;
                break;
            case HelperStep::Arguments:
            case HelperStep::Bind:
                opening.Bound = false;
                break;
            default:
                break;
        }
        // Whatever failed, the capture did not open.
        opening.ReceivingAll = false;
        if (opening.Error.empty() || failure.Step < first) {
            first = failure.Step;
            opening.Error = ReasonOf(failure);
        }
    }
    return opening;
}

int HelperSource::Dispatch(int maxFrames, DatagramHandler handler, void* user) {
    return command_->Dispatch(maxFrames, handler, user);
}

void HelperSource::BreakLoop() {
    command_->BreakLoop();
}

bool HelperSource::KernelDrops(std::uint64_t& dropped) {
    // The acquire pairs with the release in TakeReport, so a known count is the one stored with
    // it.
    if (!dropsKnown_.load(std::memory_order_acquire)) {
        return false;
    }
    dropped = drops_.load(std::memory_order_relaxed);
    return true;
}

std::string HelperSource::EndText() const {
    return command_->EndText();
}

}  // namespace quillon
