#pragma once
// Stream numbers as packet tools give them: each TCP connection and each UDP address and port
// pair is numbered in the order of its first packet, TCP and UDP each from 0. A TCP connection
// whose port pair comes again with a new SYN after it ended (FIN both ways, or a reset), or
// with a SYN of another initial sequence number, is a new stream.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/streams/TransportSegment.h"

namespace quillon {

enum class StreamKind : std::uint8_t { Tcp, Udp };

struct StreamEnd {
    IpAddress Address;
    std::uint16_t Port = 0;
};

// Where a segment belongs: its stream's number, and which end sent it (0 the end that sent
// the stream's first packet, 1 the other).
struct StreamPlace {
    std::int64_t Number = -1;
    int Side = 0;
    bool First = false;  // the stream's first packet
};

class StreamNumbering {
  public:
    // The stream of `segment` (TCP or UDP), numbering a new one when it starts one.
    StreamPlace Place(const TransportSegment& segment);

    // Streams numbered so far of `kind`.
    std::int64_t Count(StreamKind kind) const;
    // The two ends of stream `number` of `kind` (which must have been numbered): the end that
    // sent its first packet first.
    const std::array<StreamEnd, 2>& Ends(StreamKind kind, std::int64_t number) const;

    // What each numbered pair costs (its table entry and its ends): for memory budgets.
    static constexpr std::size_t BytesPerPair() {
        return sizeof(PairKey) + sizeof(PairState) + 3 * sizeof(void*) + sizeof(StreamEnd) * 2;
    }

  private:
    // An address and port pair in a fixed order, lower end first.
    struct PairKey {
        std::uint8_t Protocol = 0;
        IpAddress Low;
        IpAddress High;
        std::uint16_t LowPort = 0;
        std::uint16_t HighPort = 0;
        friend bool operator==(const PairKey& a, const PairKey& b) {
            return a.Protocol == b.Protocol && a.Low == b.Low && a.High == b.High &&
                   a.LowPort == b.LowPort && a.HighPort == b.HighPort;
        }
    };
    struct PairKeyHash {
        std::size_t operator()(const PairKey& key) const;
    };
    // The pair's latest stream and what tells a new connection on it.
    struct PairState {
        std::int64_t Number = -1;
        bool LowIsFirst = true;              // the lower end sent the stream's first packet
        std::array<bool, 2> Seen{};          // by end: low, high
        std::array<std::uint32_t, 2> Isn{};  // the first sequence number each end sent
        std::array<bool, 2> Fin{};
        bool Reset = false;
    };

    std::unordered_map<PairKey, PairState, PairKeyHash> pairs_;
    std::vector<std::array<StreamEnd, 2>> tcpEnds_;
    std::vector<std::array<StreamEnd, 2>> udpEnds_;
};

}  // namespace quillon
