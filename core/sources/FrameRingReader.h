#pragma once
// The consumer's side of a frame ring (FrameRing.h): takes the published records in batches and
// hands their datagrams to a sink. Every index and length the producer wrote is checked before it
// is used, and each record is copied out of the ring before it is read: its header into a private
// copy, which is checked and is all that is used of it, then its datagram's bytes once, within the
// bounds checked, straight to where they are kept (a FrameLanding's room, else this side's own
// buffer). Nothing reads the ring's bytes again, so a producer that writes nonsense, or goes on
// writing, can neither make this read outside the ring nor change what is checked or what the
// sink reads.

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

    // From the next record on, the datagrams' bytes are copied into `landing`'s room where it has
    // some (none: into this side's own buffer).
    void LandIn(FrameLanding* landing) { landing_ = landing; }

    bool Damaged() const { return !fault_.empty(); }
    const std::string& Fault() const { return fault_; }

  private:
    // The producer's index, checked against this side's own; false (and the fault) when out of
    // range.
    bool LoadWrite(std::uint64_t& write);
    bool Fail(std::string fault);

    FrameRingControl* control_;
    const std::uint8_t* records_;
    std::size_t size_;  // of the record area
    const WakeEvent* producerWake_;
    FrameLanding* landing_ = nullptr;
    std::uint64_t read_ = 0;  // this side's own index; the one in the ring is only ever written
    std::vector<std::uint8_t> own_;  // a datagram's bytes where the landing has no room
    std::string fault_;
};

}  // namespace quillon
