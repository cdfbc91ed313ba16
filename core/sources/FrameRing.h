#pragma once
// A ring of whole frames in one block of memory, written by one producer and read by one consumer,
// which may live in two processes (a shared, sealed area) or in one (a stream's reader thread and
// the worker). The block starts with the control lines, the records follow:
//
//   [producer line: Write, ProducerWaiting] [consumer line: Read, ConsumerWaiting] [records ...]
//
// Write and Read count bytes from the start and never go back; a record starts at Write modulo
// the record area's size. Each record is a header and the datagram's bytes, padded to 8 bytes.
// Where fewer than a header's bytes are left before the end, the record area goes on at its
// start; where a header fits but the record does not, a wrap record fills the rest.
// Neither side trusts what the other wrote: each keeps its own index and checks the other's.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillon {

struct alignas(64) FrameRingControl {
    // Written by the producer: the end of what it has published.
    alignas(64) std::atomic<std::uint64_t> Write{0};
    // Set by the producer before it waits for room; cleared by the consumer that wakes it.
    std::atomic<std::uint32_t> ProducerWaiting{0};
    // Written by the consumer: the end of what it has taken.
    alignas(64) std::atomic<std::uint64_t> Read{0};
    // Set by the consumer before it waits for frames; cleared by the producer that wakes it.
    std::atomic<std::uint32_t> ConsumerWaiting{0};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the control lines are shared between processes");

struct FrameRecordHeader {
    std::uint32_t RecordBytes;    // header, bytes and padding
    std::uint32_t CapturedBytes;  // the datagram's bytes that follow
    std::uint32_t WireBytes;      // the datagram's length on the link
    std::uint32_t Flags;          // WrapRecord, or 0
    std::int64_t TimestampUs;     // UTC microseconds since 1970
};

inline constexpr std::uint32_t WrapRecord = 1;
inline constexpr std::size_t FrameRecordHeaderBytes = sizeof(FrameRecordHeader);
inline constexpr std::size_t FrameRecordAlign = 8;
// The control lines take the first page, so the records start page-aligned.
inline constexpr std::size_t FrameRingControlBytes = 4096;
// The longest datagram a record carries; the producer keeps no more of a longer one.
inline constexpr std::size_t FrameRingMaxCaptured = 40 + 65535;  // an IPv6 datagram's most

static_assert(FrameRecordHeaderBytes == 24 && FrameRecordHeaderBytes % FrameRecordAlign == 0);
static_assert(sizeof(FrameRingControl) <= FrameRingControlBytes);

// The record bytes a datagram of `captured` bytes takes.
constexpr std::size_t FrameRecordBytes(std::size_t captured) {
    return (FrameRecordHeaderBytes + captured + FrameRecordAlign - 1) / FrameRecordAlign *
           FrameRecordAlign;
}

// The size of a whole ring block whose record area holds `recordBytes` (a multiple of 8).
constexpr std::size_t FrameRingBlockBytes(std::size_t recordBytes) {
    return FrameRingControlBytes + recordBytes;
}

}  // namespace quillon
