/*
 * Gives streams their numbers. Place orders a segment's two ends into a PairKey so both directions
 * reach the same map entry, then starts a new number when the pair is new or a TCP SYN shows a
 * fresh connection. PairState keeps, for each end, whether it has been seen and its first sequence
 * number, plus FINs and any reset, to tell a new connection from a retransmitted SYN. Ends are
 * stored per kind in numbering order, so each vector's size is that kind's count.
 */
#include "core/streams/StreamNumbering.h"

#include <cstring>

#include "core/util/SipHash.h"

namespace quillon {

std::size_t StreamNumbering::PairKeyHash::operator()(const PairKey& key) const {
    // The 38 bytes are protocol, both versions in one byte, two full 16-byte addresses, and both
    // ports high byte first.
    std::uint8_t bytes[38];
    bytes[0] = key.Protocol;
    bytes[1] = static_cast<std::uint8_t>(key.Low.Version << 4 | key.High.Version);
    std::memcpy(bytes + 2, key.Low.Bytes.data(), 16);
    std::memcpy(bytes + 18, key.High.Bytes.data(), 16);
    bytes[34] = static_cast<std::uint8_t>(key.LowPort >> 8);
    bytes[35] = static_cast<std::uint8_t>(key.LowPort);
    bytes[36] = static_cast<std::uint8_t>(key.HighPort >> 8);
    bytes[37] = static_cast<std::uint8_t>(key.HighPort);
    return static_cast<std::size_t>(TrafficHash(bytes, sizeof bytes));
}

StreamPlace StreamNumbering::Place(const TransportSegment& segment) {
    PairKey key;
    key.Protocol = segment.Protocol;
    // Lower address first, with equal addresses ordered by port, so A:80 to B:5000 and B:5000 to
    // A:80 give the same key.
    const bool sourceLow =
        segment.Source < segment.Destination ||
        (segment.Source == segment.Destination && segment.SourcePort <= segment.DestPort);
    key.Low = sourceLow ? segment.Source : segment.Destination;
    key.High = sourceLow ? segment.Destination : segment.Source;
    key.LowPort = sourceLow ? segment.SourcePort : segment.DestPort;
    key.HighPort = sourceLow ? segment.DestPort : segment.SourcePort;
    const int end = sourceLow ? 0 : 1;
    const bool tcp = segment.Protocol == 6;
    auto& ends = tcp ? tcpEnds_ : udpEnds_;

    auto [at, fresh] = pairs_.try_emplace(key);
    PairState& state = at->second;
    bool start = fresh;
    // Only a bare SYN, without ACK, can restart an existing pair; a SYN-ACK never does.
    if (!fresh && tcp && (segment.Flags & (TcpSyn | TcpAck)) == TcpSyn) {
        // A connection's SYN: the pair starts over when the last connection on it ended, or
        // when this end began it with another sequence number (not a SYN sent again).
        const bool ended = state.Reset || (state.Fin[0] && state.Fin[1]);
        // A SYN sent again carries the same initial sequence number and keeps the stream.
        const bool otherIsn = state.Seen[end] && state.Isn[end] != segment.Seq;
        start = ended || otherIsn;
    }
    StreamPlace place;
    if (start) {
        // Clearing the state drops the old connection's Seen, Fin and Reset, so the new initial
        // sequence number is recorded below.
        state = PairState{};
        // The new number is the count so far of its kind, so TCP and UDP each count from 0.
        state.Number = static_cast<std::int64_t>(ends.size());
        state.LowIsFirst = sourceLow;
        ends.push_back({StreamEnd{segment.Source, segment.SourcePort},
                        StreamEnd{segment.Destination, segment.DestPort}});
        place.First = true;
    }
    if (tcp) {
        if (!state.Seen[end]) {
            state.Seen[end] = true;
            state.Isn[end] = segment.Seq;
        }
        if (segment.Flags & TcpFin)
            state.Fin[end] = true;
        if (segment.Flags & TcpRst)
            state.Reset = true;
    }
    place.Number = state.Number;
    // Side is relative to the first sender: when the high end sent first (LowIsFirst false), a
    // packet from the high end (end 1) gets side 0.
    place.Side = (end == 0) == state.LowIsFirst ? 0 : 1;
    return place;
}

std::int64_t StreamNumbering::Count(StreamKind kind) const {
    return static_cast<std::int64_t>((kind == StreamKind::Tcp ? tcpEnds_ : udpEnds_).size());
}

const std::array<StreamEnd, 2>& StreamNumbering::Ends(StreamKind kind, std::int64_t number) const {
    // at throws for a number not yet given.
    return (kind == StreamKind::Tcp ? tcpEnds_ : udpEnds_).at(static_cast<std::size_t>(number));
}

}  // namespace quillon
