#pragma once
// The consumer's side of a frame ring (FrameRing.h): takes the published records in batches and
// hands their datagrams to a sink. Every index and length the producer wrote is checked before it
// is used, and the records are copied out of the ring, many at once, before they are read: a
// producer that writes nonsense, or goes on writing, can neither make this read outside the ring
// nor change what is checked or what the sink reads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/sources/FrameRing.h"
#include "core/sources/PacketSource.h"

namespace quillon {

class WakeEvent;

class FrameRingReader {
  public:
    struct Taken {
        int Frames = 0;
        bool Damaged = false;  // the ring broke its rules; Fault says where
    };

    // Reads the ring `block` of `blockBytes` (as its writer was given); wakes a producer that
    // waits for room through `producerWake` (none: the producer polls).
    FrameRingReader(void* block, std::size_t blockBytes, const WakeEvent* producerWake);

    // Hands each record published so far to `sink`, at most `maxFrames`, and stops early once
    // `stop` is set. At the first index or record out of the ring's rules, takes nothing more, now
    // or later, and says Damaged.
    Taken Drain(FrameSink& sink, int maxFrames, const std::atomic<bool>& stop);
    // Before waiting for frames: marks the consumer as waiting, so the producer wakes it with its
    // next records. False when records came meanwhile (or the ring is damaged) and there is
    // nothing to wait for.
    bool MustWaitForFrames();
    // True when published records wait to be taken.
    bool FramesReady();

    bool Damaged() const { return !fault_.empty(); }
    const std::string& Fault() const { return fault_; }

  private:
    // The producer's index, checked against this side's own; false (and the fault) when out of
    // range.
    bool LoadWrite(std::uint64_t& write);
    bool Fail(std::string fault);
    // Bytes [from, from + bytes) of the ring, from the copy; copied anew from `from` on (as much
    // as fits, up to `write` and the ring's end) when the copy does not hold them. Null when they
    // reach beyond `write` or the ring's end.
    const std::uint8_t* Copied(std::uint64_t from, std::size_t bytes, std::uint64_t write);

    // Records are copied out in spans of up to this many bytes, more than the longest record.
    static constexpr std::size_t CopyBytes = 256 * 1024;

    FrameRingControl* control_;
    const std::uint8_t* records_;
    std::size_t size_;  // of the record area
    const WakeEvent* producerWake_;
    std::uint64_t read_ = 0;  // this side's own index; the one in the ring is only ever written
    std::vector<std::uint8_t> copy_;
    std::uint64_t copiedFrom_ = 0;  // the ring index copy_ starts at
    std::size_t copiedBytes_ = 0;
    std::string fault_;
};

}  // namespace quillon
