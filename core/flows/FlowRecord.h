#pragma once
// One flow as a probe sees it: the packets of one direction between two ends (addresses of either
// version, ports, protocol, and for ICMP the type and code), with its counts and times. A flow is
// one-way, as IPFIX counts them; the answers of a conversation are a flow of their own.

#include <cstdint>
#include <cstring>
#include <string>

#include "core/util/IpAddress.h"
#include "core/util/SipHash.h"

namespace quillon {

// Why a flow ended, with IPFIX's flowEndReason codes (RFC 7011 / IANA registry).
enum class FlowEndReason : std::uint8_t {
    IdleTimeout = 1,
    ActiveTimeout = 2,
    EndOfFlow = 3,        // FIN or RST seen
    ForcedEnd = 4,        // the capture ended
    LackOfResources = 5,  // the cache was full
};

struct FlowKey {
    IpAddress Source;
    IpAddress Destination;
    std::uint16_t SourcePort = 0;  // TCP, UDP, SCTP; 0 otherwise
    std::uint16_t DestPort = 0;
    std::uint16_t IcmpTypeCode = 0;  // ICMP and ICMPv6: type * 256 + code; 0 otherwise
    std::uint8_t Protocol = 0;

    friend bool operator==(const FlowKey& a, const FlowKey& b) {
        return a.Protocol == b.Protocol && a.SourcePort == b.SourcePort &&
               a.DestPort == b.DestPort && a.IcmpTypeCode == b.IcmpTypeCode &&
               a.Source == b.Source && a.Destination == b.Destination;
    }
    bool IsV6() const { return Source.IsV6(); }
};

// The key hashed under this run's key: any sender picks addresses and ports.
inline std::uint64_t FlowKeyHash(const FlowKey& key) {
    std::uint8_t bytes[1 + 2 * 16 + 3 * 2];
    bytes[0] = static_cast<std::uint8_t>(key.Protocol ^ (key.Source.Version << 4));
    std::memcpy(bytes + 1, key.Source.Bytes.data(), 16);
    std::memcpy(bytes + 17, key.Destination.Bytes.data(), 16);
    std::memcpy(bytes + 33, &key.SourcePort, 2);
    std::memcpy(bytes + 35, &key.DestPort, 2);
    std::memcpy(bytes + 37, &key.IcmpTypeCode, 2);
    return TrafficHash(bytes, sizeof bytes);
}

struct FlowRecord {
    FlowKey Key;
    std::uint64_t Packets = 0;
    std::uint64_t Bytes = 0;    // IP bytes: headers and payload, as the datagrams' lengths say
    std::int64_t FirstUs = 0;   // stamp of the first packet, UTC microseconds since 1970
    std::int64_t LastUs = 0;    // stamp of the last
    std::uint8_t TcpFlags = 0;  // every TCP flag seen, ORed
    FlowEndReason Reason = FlowEndReason::IdleTimeout;
    std::string Program;  // the local program behind it when attribution found one; else empty
};

}  // namespace quillon
