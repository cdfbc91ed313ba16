#pragma once
// The worker's drain of a frame ring, shared by every source whose frames come through one (the
// capture helper's, a command's stream): take what is published, else wait once for more, and end
// once the producer has gone and everything it published is taken.

#include <atomic>

#include "core/sources/FrameRingReader.h"
#include "core/sources/PacketSource.h"

namespace quillon {

class WakeEvent;

// The producer on the ring's other side, as the consumer sees it beyond the ring.
class FrameRingProducer {
  public:
    virtual ~FrameRingProducer() = default;
    // True once the producer will publish nothing more; it publishes its last records first.
    // Asked only when a drain found nothing.
    virtual bool Done() = 0;
    // Waits at most `timeoutMs` until `framesFd` (records came), `interruptFd` (the worker is
    // asked to stop) or a descriptor of the producer's own (its end, its reports) is readable.
    virtual void WaitForFrames(int framesFd, int interruptFd, int timeoutMs) = 0;
};

// Hands the records `reader` finds published to `sink`, at most `maxFrames`; when there are none,
// waits once (through `producer`, woken by `framesCame` or `interrupt`) and takes what came. Ended
// once the producer is done and nothing it published is left, or at once when the ring is
// damaged (reader.Damaged() then says so). Returns without waiting once `stop` is set.
PacketSource::Drained DrainFrameRing(FrameRingReader& reader, FrameSink& sink, int maxFrames,
                                     const std::atomic<bool>& stop, const WakeEvent& framesCame,
                                     const WakeEvent& interrupt, FrameRingProducer& producer);

}  // namespace quillon
