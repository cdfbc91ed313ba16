#pragma once
// The producer's side of a frame ring (FrameRing.h): appends whole records, publishes them in
// batches and wakes the consumer only when it waits. The consumer's read index is checked before
// it is used: a consumer that writes nonsense cannot make the producer write outside the ring.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sources/FrameRing.h"
#include "core/util/ByteView.h"

namespace quillon {

class WakeEvent;

class FrameRingWriter {
  public:
    enum class Appended { Yes, Full, Broken };

    // Writes into the ring `block` of `blockBytes` (at least FrameRingBlockBytes(64), a multiple
    // of 8 beyond the control lines), whose control lines start at zero; wakes the consumer
    // through `consumerWake` (none: the consumer polls).
    FrameRingWriter(void* block, std::size_t blockBytes, const WakeEvent* consumerWake);

    // The longest datagram a record of this ring carries (FrameRingMaxCaptured, less in a small
    // ring, so a record always fits once the ring is empty).
    std::size_t MaxCaptured() const { return maxCaptured_; }

    // Appends a record of `datagram`'s first MaxCaptured() bytes; the consumer sees it after the
    // next Publish. Full: the consumer has not yet made room for it. Broken: the consumer's read
    // index is out of range (Fault says how); nothing is written then or ever after.
    Appended Append(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs);
    // Makes every appended record visible, and wakes the consumer when it waits for frames.
    void Publish();
    // Before waiting for room for a datagram of `capturedBytes`: marks the producer as waiting,
    // so the consumer wakes it once it has taken records. False when room came meanwhile (or
    // the ring is broken) and there is nothing to wait for.
    bool MustWaitForRoom(std::size_t capturedBytes);

    bool Broken() const { return !fault_.empty(); }
    const std::string& Fault() const { return fault_; }
    // Bytes appended since the start, published or not.
    std::uint64_t Written() const { return write_; }

  private:
    // Room a record of `capturedBytes` needs at the write position, with the skip or wrap record
    // before it.
    std::size_t Needed(std::size_t capturedBytes) const;
    // True when `needed` bytes are free by the consumer's index, read anew when the last one
    // read does not leave enough; false also when that index is out of range.
    bool HasRoom(std::size_t needed);

    FrameRingControl* control_;
    std::uint8_t* records_;
    std::size_t size_;  // of the record area
    std::size_t maxCaptured_;
    const WakeEvent* consumerWake_;
    std::uint64_t write_ = 0;      // where the next record goes
    std::uint64_t knownRead_ = 0;  // the consumer's index as last read
    std::string fault_;
};

}  // namespace quillon
