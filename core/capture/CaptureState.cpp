/*
 * Implements the shared state's non-inline parts. A write failure is stored as its code and then
 * its flag. The source counts are relaxed atomics that the worker adds to after each batch and the
 * supervision copies out. The output file is swapped under the recording unit.
 */
#include "core/capture/CaptureState.h"

#include "core/files/CaptureFileWriter.h"

namespace quillon {

CaptureState::CaptureState() = default;
CaptureState::~CaptureState() = default;

void CaptureState::RecordWriteFailure(std::int32_t code) {
    lastWriteError_.store(code, std::memory_order_release);
    writeFailed_.store(true, std::memory_order_release);
}

void CaptureState::ResetWriteFailure() {
    lastWriteError_.store(0, std::memory_order_release);
    writeFailed_.store(false, std::memory_order_release);
}

// Each count is loaded on its own, so a copy taken while the worker adds a batch can mix values
// from before and after that batch.
SourceCounts CaptureState::Counts() const {
    SourceCounts counts;
    counts.Received = received_.load(std::memory_order_relaxed);
    counts.Dropped = dropped_.load(std::memory_order_relaxed);
    counts.Cut = cut_.load(std::memory_order_relaxed);
    counts.Skipped = skipped_.load(std::memory_order_relaxed);
    counts.ReceivedIpv6 = receivedIpv6_.load(std::memory_order_relaxed);
    counts.Ipv6NotWritten = ipv6NotWritten_.load(std::memory_order_relaxed);
    return counts;
}

void CaptureState::ResetCounts() {
    received_.store(0, std::memory_order_relaxed);
    dropped_.store(0, std::memory_order_relaxed);
    cut_.store(0, std::memory_order_relaxed);
    skipped_.store(0, std::memory_order_relaxed);
    receivedIpv6_.store(0, std::memory_order_relaxed);
    ipv6NotWritten_.store(0, std::memory_order_relaxed);
    leftOut_.Reset();
}

// Dropped is not summed here; SetDropped replaces it whole.
void CaptureState::AddCounts(std::uint64_t received, std::uint64_t cut, std::uint64_t skipped,
                             std::uint64_t receivedIpv6, std::uint64_t ipv6NotWritten) {
    received_.fetch_add(received, std::memory_order_relaxed);
    receivedIpv6_.fetch_add(receivedIpv6, std::memory_order_relaxed);
    ipv6NotWritten_.fetch_add(ipv6NotWritten, std::memory_order_relaxed);
    cut_.fetch_add(cut, std::memory_order_relaxed);
    skipped_.fetch_add(skipped, std::memory_order_relaxed);
}

std::unique_ptr<CaptureFileWriter> CaptureState::ReplaceOutputFile(
    std::unique_ptr<CaptureFileWriter> file) {
    // Taking the unit waits out any record in progress. The replaced writer goes back to the
    // caller, so it is destroyed only after the lock is released.
    std::lock_guard<std::mutex> unit(recordingUnit_);
    outputFile_.swap(file);
    return file;
}

}  // namespace quillon
