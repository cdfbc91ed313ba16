#pragma once
// The health of TCP connections as packet-tool users read it: notes on single packets
// ("[TCP Retransmission]", "[TCP Dup ACK 12#1]" ...) and, per connection, round-trip times,
// retransmissions, segments out of order, resets, zero windows and how it ended.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/streams/StreamNumbering.h"
#include "core/streams/TransportSegment.h"

namespace quillon {

// What a packet's analysis found, as bits.
enum TcpNote : std::uint32_t {
    TcpNoteRetransmission = 1u << 0,
    TcpNoteFastRetransmission = 1u << 1,
    TcpNoteSpuriousRetransmission = 1u << 2,
    TcpNoteOutOfOrder = 1u << 3,
    TcpNoteDuplicateAck = 1u << 4,
    TcpNoteZeroWindow = 1u << 5,
    TcpNoteWindowFull = 1u << 6,
    TcpNoteKeepAlive = 1u << 7,
    TcpNoteReset = 1u << 8,
    TcpNotePreviousSegmentLost = 1u << 9,
    TcpNoteWindowUpdate = 1u << 10,
    TcpNoteAckedUnseen = 1u << 11,
    TcpNoteZeroWindowProbe = 1u << 12,
};

struct TcpPacketNotes {
    std::uint32_t Notes = 0;
    std::int64_t Stream = -1;
    std::uint64_t DupAckOf = 0;     // the packet whose ACK this one repeats
    std::uint32_t DupAckCount = 0;  // how many times it has been repeated, this one included
};

// The notes as packet tools write them, each in brackets, the most telling first:
// "[TCP Fast Retransmission]", "[TCP Dup ACK 12#3]", "[TCP ZeroWindow]" ...; empty for none.
std::string TcpNotesText(const TcpPacketNotes& notes);

enum class TcpEnding : std::uint8_t { Open, Closed, Reset };

// "open", "closed" or "reset".
const char* TcpEndingText(TcpEnding ending);

struct TcpConnectionHealth {
    std::int64_t Stream = 0;
    std::array<StreamEnd, 2> Ends{};  // the end that sent the first packet first
    std::uint64_t Packets = 0;
    std::array<std::uint64_t, 2> Bytes{};  // payload bytes each end sent
    double HandshakeRttMs = -1;            // SYN to the handshake's ACK; -1 without one
    double SmoothedRttMs = -1;  // from data to the ACK that covers it (RFC 6298); -1 without
    std::array<std::uint64_t, 2> Retransmissions{};
    std::array<std::uint64_t, 2> OutOfOrder{};
    std::uint64_t DuplicateAcks = 0;
    std::uint64_t ZeroWindows = 0;
    std::uint64_t Resets = 0;
    TcpEnding Ending = TcpEnding::Open;
    std::int64_t FirstUs = 0;
    std::int64_t LastUs = 0;
};

class TcpHealth {
  public:
    // Takes TCP packet `packet` at `timeUs` (microseconds), whose segment is `segment`, in
    // stream `place`; gives its notes. Packets must come in capture order.
    TcpPacketNotes Add(std::uint64_t packet, std::int64_t timeUs, const TransportSegment& segment,
                       const StreamPlace& place);

    // The connections so far, by stream number.
    const std::vector<TcpConnectionHealth>& Connections() const { return health_; }

    // Analysis state kept per connection, beside its health: for memory budgets.
    static constexpr std::size_t BytesPerConnection();

  private:
    struct Side {
        bool NextSet = false;
        std::uint32_t NextSeq = 0;  // one past the highest sequence number sent
        std::int64_t NextSeqUs = 0;
        bool AckSet = false;
        std::uint32_t LastAck = 0;
        std::uint64_t LastAckPacket = 0;
        bool WindowSet = false;
        std::uint32_t Window = 0;  // scaled
        std::int8_t SynScale = -1;
        bool SentSyn = false;
        bool Fin = false;
        std::uint32_t DupAcks = 0;
        std::int64_t LastDupAckUs = 0;
        bool Timing = false;  // a data segment waits for its ACK to measure the round trip
        std::uint32_t TimedEnd = 0;
        std::int64_t TimedUs = 0;
    };
    struct State {
        std::array<Side, 2> Sides;
        std::int64_t SynUs = -1;  // the SYN's time, until the handshake's ACK
        int SynSide = 0;
        bool SynAckSeen = false;
        double InitialRttUs = -1;
    };

    std::vector<State> states_;
    std::vector<TcpConnectionHealth> health_;
};

constexpr std::size_t TcpHealth::BytesPerConnection() {
    return sizeof(State) + sizeof(TcpConnectionHealth);
}

}  // namespace quillon
