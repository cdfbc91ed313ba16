#pragma once
// What the window and the capture worker share during a session, owned by the session: each
// thing one side tells the other has a named function. The window holds and releases the
// capture; the worker records a failed write with its code and the counts of its source, which
// the window's supervision reads; and the recording unit guards the output file and the store
// against a reset or a close in the middle of a record.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/capture/LeftOutProtocolCounts.h"
#include "core/stats/SourceCounts.h"

namespace quillon {

class CaptureFileWriter;

class CaptureState {
  public:
    CaptureState();
    ~CaptureState();
    CaptureState(const CaptureState&) = delete;
    CaptureState& operator=(const CaptureState&) = delete;

    // --- The hold: while held, datagrams are taken but not recorded. Held from the start, and
    // from Capture Start until its last step, and again from Capture Stop on.
    void Hold() { held_.store(true, std::memory_order_relaxed); }
    void Release() { held_.store(false, std::memory_order_relaxed); }
    bool Held() const { return held_.load(std::memory_order_relaxed); }

    // --- A failed write or flush of a capture to a file, and the system's code for it.
    // The code is stored first, so whoever sees the failure reads the code that belongs to it.
    void RecordWriteFailure(std::int32_t code);
    bool WriteFailed() const { return writeFailed_.load(std::memory_order_acquire); }
    // The code of the last failure; it stays after ClearWriteFailure.
    std::int32_t LastWriteError() const { return lastWriteError_.load(std::memory_order_acquire); }
    // Clears the failure: the worker before each packet it records, the supervision once it has
    // shown it.
    void ClearWriteFailure() { writeFailed_.store(false, std::memory_order_release); }
    // Forgets the failure and its code, for a new capture.
    void ResetWriteFailure();

    // --- What the source reported beside the recorded packets, for the current or last capture.
    SourceCounts Counts() const;
    void ResetCounts();
    // Added by the worker after each batch.
    void AddCounts(std::uint64_t received, std::uint64_t cut, std::uint64_t skipped,
                   std::uint64_t receivedIpv6 = 0, std::uint64_t ipv6NotWritten = 0);
    void SetDropped(std::uint64_t dropped) { dropped_.store(dropped, std::memory_order_relaxed); }
    // Datagrams left out for a protocol other than ICMP, TCP and UDP; reset with the counts.
    LeftOutProtocolCounts& LeftOut() { return leftOut_; }
    const LeftOutProtocolCounts& LeftOut() const { return leftOut_; }

    // --- The recording unit: the worker holds it while it records (a batch at most, never
    // across a wait for traffic); the store's reset and the opening and closing of the output
    // file take it too.
    std::mutex& RecordingUnit() { return recordingUnit_; }
    // The output file of a file mode, null when none is open. The worker reads it only under the
    // recording unit; the window, which alone replaces it, reads it at any time.
    CaptureFileWriter* OutputFile() const { return outputFile_.get(); }
    // Puts `file` in place of the open output file (null: none) under the recording unit, so a
    // packet being written is complete first; gives back the one replaced.
    std::unique_ptr<CaptureFileWriter> ReplaceOutputFile(std::unique_ptr<CaptureFileWriter> file);

  private:
    std::atomic<bool> held_{true};
    std::atomic<bool> writeFailed_{false};
    std::atomic<std::int32_t> lastWriteError_{0};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> cut_{0};
    std::atomic<std::uint64_t> skipped_{0};
    std::atomic<std::uint64_t> receivedIpv6_{0};
    std::atomic<std::uint64_t> ipv6NotWritten_{0};
    LeftOutProtocolCounts leftOut_;
    std::mutex recordingUnit_;
    std::unique_ptr<CaptureFileWriter> outputFile_;
};

}  // namespace quillon
