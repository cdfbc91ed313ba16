#pragma once
// A bounded queue of copied datagram payloads between exactly one producer thread (the capture
// worker) and one consumer thread (the statistics), without locks. Each record is a small header
// and the payload's first bytes, copied in; the producer never waits: it is told when a record
// does not fit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

class PayloadQueue {
  public:
    // What a payload is read with, beside its bytes.
    struct Header {
        IpAddress Destination;
        std::uint16_t SourcePort = 0;
        std::uint16_t DestPort = 0;
        std::uint8_t Protocol = 0;
        std::uint16_t Length = 0;  // payload bytes that follow (set by Push)
    };
    // Bytes of a payload kept: the start of a DNS response, a ClientHello or a request's headers.
    static constexpr std::size_t MaxPayload = 4096;

    // Room for `bytes` of records, rounded up to a power of two (at least two largest records).
    explicit PayloadQueue(std::size_t bytes);

    // Producer only: appends `header` and the first MaxPayload bytes of `payload`; false, and
    // nothing appended, when they do not fit.
    bool Push(const Header& header, ByteView payload);

    // Consumer only: hands every record queued to `each(const Header&, ByteView)`, oldest first;
    // how many. The bytes stay valid during the call only.
    template <typename Each>
    std::size_t Drain(Each each) {
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        std::size_t count = 0;
        while (tail != head) {
            const std::size_t pos = tail & mask_;
            std::uint32_t size = 0;
            std::memcpy(&size, ring_.data() + pos, sizeof size);
            if (size == WrapMark) {
                tail += ring_.size() - pos;
                continue;
            }
            Header header;
            std::memcpy(&header, ring_.data() + pos + HeaderOffset, sizeof header);
            each(header, ByteView(ring_.data() + pos + PayloadOffset, header.Length));
            tail += size;
            ++count;
            tail_.store(tail, std::memory_order_release);
        }
        return count;
    }

    // Empties the queue; only while neither side is running.
    void Clear();

  private:
    static constexpr std::uint32_t WrapMark = 0;  // the rest of the ring is unused; go to its start
    static constexpr std::size_t HeaderOffset = 8;
    static constexpr std::size_t PayloadOffset = HeaderOffset + ((sizeof(Header) + 7) & ~7u);

    std::vector<std::uint8_t> ring_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> head_{0};  // bytes the producer has written, ever
    std::size_t tailCache_ = 0;                     // producer's last look at tail_
    alignas(64) std::atomic<std::size_t> tail_{0};  // bytes the consumer has taken, ever
};

}  // namespace quillon
