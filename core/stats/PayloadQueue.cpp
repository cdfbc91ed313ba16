/*
 * Lays variable-size records into a power-of-two byte ring, each one a 32-bit size word, a Header
 * and up to MaxPayload payload bytes. Push advances head_ and reads tail_. A record that would run
 * past the end leaves a WrapMark there and starts at 0.
 */
#include "core/stats/PayloadQueue.h"

#include <algorithm>

namespace quillon {

PayloadQueue::PayloadQueue(std::size_t bytes) {
    // At least two of the largest records, so one still fits after a wrap skips up to its size; a
    // power of two, so mask_ turns a count into a position.
    const std::size_t wanted = std::max(bytes, 2 * (PayloadOffset + MaxPayload));
    std::size_t size = 1;
    while (size < wanted)
        size *= 2;
    ring_.resize(size);
    mask_ = size - 1;
}

bool PayloadQueue::Push(const Header& header, ByteView payload) {
    const std::size_t length = std::min(payload.size(), MaxPayload);
    // Records start on 8-byte boundaries, so the size word and the mark always fit before the end.
    const std::size_t size = (PayloadOffset + length + 7) & ~std::size_t{7};
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t pos = head & mask_;
    const std::size_t toEnd = ring_.size() - pos;
    // Example: ring 64, pos 56, size 16 give toEnd 8 and needed 24; the record lands at 0 and head
    // moves on by 24.
    const std::size_t needed = size <= toEnd ? size : toEnd + size;
    // Free space is judged from tailCache_; tail_ is read again, with acquire, only when that
    // looks too small.
    if (ring_.size() - (head - tailCache_) < needed) {
        tailCache_ = tail_.load(std::memory_order_acquire);
        if (ring_.size() - (head - tailCache_) < needed)
            return false;
    }
    std::size_t at = pos;
    std::size_t next = head;
    if (size > toEnd) {
        const std::uint32_t mark = WrapMark;
        std::memcpy(ring_.data() + pos, &mark, sizeof mark);
        at = 0;
        next += toEnd;
    }
    Header kept = header;
    kept.Length = static_cast<std::uint16_t>(length);
    const auto word = static_cast<std::uint32_t>(size);
    std::memcpy(ring_.data() + at, &word, sizeof word);
    std::memcpy(ring_.data() + at + HeaderOffset, &kept, sizeof kept);
    if (length != 0)
        std::memcpy(ring_.data() + at + PayloadOffset, payload.data(), length);
    head_.store(next + size, std::memory_order_release);
    return true;
}

void PayloadQueue::Clear() {
    head_.store(0, std::memory_order_relaxed);
    tail_.store(0, std::memory_order_relaxed);
    tailCache_ = 0;
}

}  // namespace quillon
