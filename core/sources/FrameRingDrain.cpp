/*
 * Runs one batch of the worker's drain: takes published frames, and when none came, chooses
 * between ending, returning empty and one bounded wait through the producer before draining again.
 */
#include "core/sources/FrameRingDrain.h"

#include "core/sources/WakeEvent.h"

namespace quillon {

PacketSource::Drained DrainFrameRing(FrameRingReader& reader, FrameSink& sink, int maxFrames,
                                     const std::atomic<bool>& stop, const WakeEvent& framesCame,
                                     const WakeEvent& interrupt, FrameRingProducer& producer) {
    PacketSource::Drained drained;
    bool waited = false;
    for (;;) {
        const FrameRingReader::Taken taken = reader.Drain(sink, maxFrames, stop);
        drained.Frames = taken.Frames;
        if (taken.Damaged) {
            drained.Ended = true;
            return drained;
        }
        if (taken.Frames > 0 || stop.load(std::memory_order_acquire)) {
            return drained;
        }
        // The producer publishes its last records before it is done, so once it is done what is
        // ready now is all there is.
        if (producer.Done()) {
            if (reader.FramesReady()) {
                continue;
            }
            drained.Ended = true;
            return drained;
        }
        // One wait per call at most: an empty drain after it returns empty.
        if (waited) {
            return drained;
        }
        waited = true;
        // When records came after the drain, the mark finds them and the loop drains again without
        // waiting.
        if (reader.MustWaitForFrames()) {
            producer.WaitForFrames(framesCame.Fd(), interrupt.Fd(),
                                   static_cast<int>(PacketSource::LongestWait.count()));
        }
        // Cleared even without a wait, before the next drain.
        framesCame.Clear();
    }
}

}  // namespace quillon
