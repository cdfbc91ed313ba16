#pragma once
// Puts the payloads of TCP connections back in sequence order, per direction, and passes UDP
// datagrams' payloads on as they come.
//
// The rule for bytes that come more than once: a byte, once placed in the stream, stays; every
// later copy of it (a retransmission, an overlap) is dropped. A segment that comes ahead of a gap
// is held until the gap fills, and then gives only the bytes beyond what the stream already has;
// so where an in-order segment overlaps one held out of order, the in-order segment's bytes are
// placed first and win. A gap is given up as lost ("N bytes missing") when the other end
// acknowledges bytes beyond it, and, at the end of the packets, before each segment still held.
// Sequence numbers wrap at 2^32. A direction whose first segment is not a SYN (a capture that
// began mid-connection) starts at that segment.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/streams/StreamLimits.h"
#include "core/streams/StreamNumbering.h"
#include "core/util/ByteView.h"

namespace quillon {

// One piece of a stream in its order: bytes, or a count of bytes that never came.
struct StreamPiece {
    StreamKind Kind = StreamKind::Tcp;
    std::int64_t Stream = 0;
    int Side = 0;               // the end that sent it (StreamPlace::Side)
    std::uint64_t Packet = 0;   // the packet that gave it
    ByteView Bytes;             // valid during the call only
    std::uint64_t Missing = 0;  // bytes that never came, in place of Bytes
    bool AfterEnd = false;      // given up only because the packets ended
};

class StreamReassembler {
  public:
    using Sink = std::function<void(const StreamPiece&)>;

    // Gives every stream's pieces to `sink`; with `only` set, only TCP or UDP stream `number`.
    StreamReassembler(StreamLimits limits, Sink sink);
    void Only(StreamKind kind, std::int64_t number);

    // Takes packet `packet`, whose segment is `segment`, in stream `place`.
    void Add(std::uint64_t packet, const TransportSegment& segment, const StreamPlace& place);
    // The packets have ended: every gap still open is given up and the segments held behind it
    // are given.
    void Finish();

    // Memory the out-of-order segments held now take (their bytes and their bookkeeping), and
    // the bytes that were not held because a limit was reached (they count as missing where the
    // stream gives them up).
    std::uint64_t HeldBytes() const { return held_; }
    std::uint64_t BytesOverLimit() const { return overLimit_; }

    // What each connection costs beside the segments it holds: for memory budgets.
    static constexpr std::size_t BytesPerConnection() { return sizeof(Connection); }

  private:
    struct Held {
        std::uint64_t Packet = 0;
        std::uint32_t Length = 0;         // the segment's payload length
        std::vector<std::uint8_t> Bytes;  // what was captured of it
    };
    struct Direction {
        bool Started = false;
        std::uint32_t NextSeq = 0;  // the sequence number of the next byte to place
        std::uint64_t NextPos = 0;  // the same as a count of bytes from the start
        std::multimap<std::uint64_t, Held> Waiting;  // by position
    };
    struct Connection {
        Direction Sides[2];
        std::uint64_t HeldBytes = 0;
    };

    bool Wanted(StreamKind kind, std::int64_t number) const;
    Connection& ConnectionOf(std::int64_t number);
    // Places bytes [skip, length) of a segment of `length` payload bytes, `captured` of them.
    void Place(std::int64_t stream, int side, Direction& direction, std::uint64_t packet,
               ByteView captured, std::uint32_t length, std::uint32_t skip, bool afterEnd);
    // Places every held segment that now starts at or before the next position.
    void Drain(std::int64_t stream, int side, Connection& connection, bool afterEnd);
    // Gives up the gaps before the held segments that start before `limitPos`.
    void GiveUpBefore(std::int64_t stream, int side, Connection& connection, std::uint64_t limitPos,
                      std::uint64_t packet, bool afterEnd);

    StreamLimits limits_;
    Sink sink_;
    bool only_ = false;
    StreamKind onlyKind_ = StreamKind::Tcp;
    std::int64_t onlyNumber_ = 0;
    std::vector<Connection> connections_;  // by TCP stream number
    std::uint64_t held_ = 0;
    std::uint64_t overLimit_ = 0;
};

}  // namespace quillon
