/*
 * Puts TCP byte streams back in order and passes UDP payloads straight to the sink. Each
 * connection has two Directions, each with a 32-bit NextSeq, a 64-bit NextPos offset and a map of
 * out-of-order segments keyed by offset. Place delivers in-order bytes and reports any not
 * captured as Missing, then Drain releases waiting segments that have become reachable. When the
 * other end acknowledges past a gap, or Finish runs, GiveUpBefore reports the gap as missing and
 * moves on. HeldBytes per connection and held_ overall enforce the limits.
 */
#include "core/streams/StreamReassembler.h"

#include <algorithm>

namespace quillon {

namespace {

// What holding a segment costs beside its bytes: the map's node and the vector's header.
constexpr std::uint64_t HeldOverhead = 64 + sizeof(std::vector<std::uint8_t>) + 16;

}  // namespace

StreamReassembler::StreamReassembler(StreamLimits limits, Sink sink)
    : limits_(BoundedStreamLimits(limits)), sink_(std::move(sink)) {}

// Under Only, ConnectionOf uses slot 0 for any number and Finish reports that slot as onlyNumber_.
void StreamReassembler::Only(StreamKind kind, std::int64_t number) {
    only_ = true;
    onlyKind_ = kind;
    onlyNumber_ = number;
}

bool StreamReassembler::Wanted(StreamKind kind, std::int64_t number) const {
    return !only_ || (kind == onlyKind_ && number == onlyNumber_);
}

StreamReassembler::Connection& StreamReassembler::ConnectionOf(std::int64_t number) {
    if (only_)
        number = 0;
    const std::size_t index = static_cast<std::size_t>(number);
    if (index >= connections_.size())
        connections_.resize(index + 1);
    return connections_[index];
}

void StreamReassembler::Place(std::int64_t stream, int side, Direction& direction,
                              std::uint64_t packet, ByteView captured, std::uint32_t length,
                              std::uint32_t skip, bool afterEnd) {
    // `skip` counts leading bytes already delivered; when it covers the whole length nothing is
    // new.
    if (skip >= length)
        return;
    StreamPiece piece;
    piece.Stream = stream;
    piece.Side = side;
    piece.Packet = packet;
    piece.AfterEnd = afterEnd;
    // The capture may hold fewer bytes than the segment's length. With length 1000, 600 captured
    // and skip 100, the sink gets 500 bytes then Missing 400, and NextPos and NextSeq advance by
    // 900.
    if (skip < captured.size()) {
        piece.Bytes = captured.Slice(skip, captured.size());
        sink_(piece);
    }
    const std::size_t have = std::max<std::size_t>(skip, captured.size());
    if (have < length) {
        piece.Bytes = ByteView();
        piece.Missing = length - have;
        sink_(piece);
    }
    // NextSeq wraps modulo 2^32 while NextPos keeps counting.
    direction.NextPos += length - skip;
    direction.NextSeq += length - skip;
}

void StreamReassembler::Drain(std::int64_t stream, int side, Connection& connection,
                              bool afterEnd) {
    Direction& direction = connection.Sides[side];
    // The map is ordered by offset, so the first entry is the only one that can be reachable;
    // overlap is trimmed by skip, and an entry wholly behind is dropped, freeing its charge.
    while (!direction.Waiting.empty() && direction.Waiting.begin()->first <= direction.NextPos) {
        auto first = direction.Waiting.begin();
        const std::uint64_t pos = first->first;
        Held held = std::move(first->second);
        direction.Waiting.erase(first);
        connection.HeldBytes -= held.Bytes.size() + HeldOverhead;
        held_ -= held.Bytes.size() + HeldOverhead;
        const std::uint64_t skip = direction.NextPos - pos;
        if (skip < held.Length) {
            Place(stream, side, direction, held.Packet,
                  ByteView(held.Bytes.data(), held.Bytes.size()), held.Length,
                  static_cast<std::uint32_t>(skip), afterEnd);
        }
    }
}

void StreamReassembler::GiveUpBefore(std::int64_t stream, int side, Connection& connection,
                                     std::uint64_t limitPos, std::uint64_t packet, bool afterEnd) {
    Direction& direction = connection.Sides[side];
    while (!direction.Waiting.empty() && direction.Waiting.begin()->first < limitPos) {
        const std::uint64_t pos = direction.Waiting.begin()->first;
        // The gap before this segment is reported as missing; at the end it is charged to the
        // waiting segment's packet, otherwise to the acknowledging packet.
        if (pos > direction.NextPos) {
            StreamPiece piece;
            piece.Stream = stream;
            piece.Side = side;
            piece.Packet = afterEnd ? direction.Waiting.begin()->second.Packet : packet;
            piece.Missing = pos - direction.NextPos;
            piece.AfterEnd = afterEnd;
            sink_(piece);
            direction.NextSeq += static_cast<std::uint32_t>(pos - direction.NextPos);
            direction.NextPos = pos;
        }
        Drain(stream, side, connection, afterEnd);
    }
}

void StreamReassembler::Add(std::uint64_t packet, const TransportSegment& segment,
                            const StreamPlace& place) {
    // UDP needs no ordering: an empty payload sends nothing, but a short capture still reports its
    // missing bytes.
    if (segment.Protocol == 17) {
        if (!Wanted(StreamKind::Udp, place.Number))
            return;
        StreamPiece piece;
        piece.Kind = StreamKind::Udp;
        piece.Stream = place.Number;
        piece.Side = place.Side;
        piece.Packet = packet;
        piece.Bytes = segment.Payload;
        if (!piece.Bytes.empty())
            sink_(piece);
        if (segment.Payload.size() < segment.PayloadLength) {
            piece.Bytes = ByteView();
            piece.Missing = segment.PayloadLength - segment.Payload.size();
            sink_(piece);
        }
        return;
    }
    if (!Wanted(StreamKind::Tcp, place.Number))
        return;
    Connection& connection = ConnectionOf(place.Number);
    const int side = place.Side;
    // The other end's acknowledgement tells that a gap before it will not be filled.
    Direction& other = connection.Sides[1 - side];
    if ((segment.Flags & TcpAck) && other.Started && !other.Waiting.empty()) {
        // The signed 32-bit difference survives wrap: NextSeq 0xFFFFFF00 and Ack 0x00000100 give
        // 512.
        const std::int32_t ahead = static_cast<std::int32_t>(segment.Ack - other.NextSeq);
        if (ahead > 0) {
            GiveUpBefore(place.Number, 1 - side, connection,
                         other.NextPos + static_cast<std::uint64_t>(ahead), packet, false);
        }
    }
    Direction& direction = connection.Sides[side];
    // A SYN uses one sequence number, so data starts at Seq + 1.
    const std::uint32_t dataSeq = segment.Seq + ((segment.Flags & TcpSyn) ? 1 : 0);
    // The first segment seen in a direction sets its base, so bytes before it, as when capture
    // starts mid-connection, are never counted missing.
    if (!direction.Started) {
        direction.Started = true;
        direction.NextSeq = dataSeq;
    }
    if (segment.PayloadLength == 0)
        return;
    const std::int32_t ahead = static_cast<std::int32_t>(dataSeq - direction.NextSeq);
    // At or behind NextSeq: with NextSeq 1000, Seq 900 and length 300, skip is 100 and 200 bytes
    // are new.
    if (ahead <= 0) {
        const std::uint64_t behind = static_cast<std::uint64_t>(-static_cast<std::int64_t>(ahead));
        if (behind < segment.PayloadLength) {
            Place(place.Number, side, direction, packet, segment.Payload, segment.PayloadLength,
                  static_cast<std::uint32_t>(behind), false);
            Drain(place.Number, side, connection, false);
        }
        return;
    }
    const std::size_t size = segment.Payload.size();
    const std::uint64_t cost = size + HeldOverhead;
    // Cost includes HeldOverhead and is checked against both the connection's and the overall
    // limit.
    if (connection.HeldBytes + cost > limits_.StreamBytes || held_ + cost > limits_.TotalBytes) {
        // Not held: when the gap is given up these bytes are part of what is missing.
        overLimit_ += size;
        return;
    }
    Held held;
    held.Packet = packet;
    held.Length = segment.PayloadLength;
    held.Bytes.assign(segment.Payload.begin(), segment.Payload.end());
    // Keyed by stream offset rather than sequence number, so the order survives wrap.
    direction.Waiting.emplace(direction.NextPos + static_cast<std::uint64_t>(ahead),
                              std::move(held));
    connection.HeldBytes += cost;
    held_ += cost;
}

void StreamReassembler::Finish() {
    for (std::size_t index = 0; index < connections_.size(); ++index) {
        const std::int64_t stream = only_ ? onlyNumber_ : static_cast<std::int64_t>(index);
        for (int side = 0; side < 2; ++side) {
            // UINT64_MAX gives up every gap; the packet argument is unused because afterEnd takes
            // each waiting segment's own packet.
            GiveUpBefore(stream, side, connections_[index], UINT64_MAX, 0, true);
        }
    }
}

}  // namespace quillon
