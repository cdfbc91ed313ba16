#pragma once
#include <cstdint>

#include "core/util/IpAddress.h"

namespace quillon {

// Traffic between two ends under one protocol, over IPv4 or IPv6 (both ends have the same version).
// End A is the lower of the two (address, port) pairs (addresses compared as numbers), so both
// directions of an exchange land in one row. Ports are 0 for ICMP and in a table that does not
// split by ports.
struct Conversation {
    std::int64_t FirstUs = 0;  // first and last packet, UTC microseconds since 1970
    std::int64_t LastUs = 0;
    std::uint64_t PacketsAtoB = 0;
    std::uint64_t PacketsBtoA = 0;
    std::uint64_t BytesAtoB = 0;
    std::uint64_t BytesBtoA = 0;
    std::uint16_t PortA = 0;
    std::uint16_t PortB = 0;
    IpAddress AddressA;
    IpAddress AddressB;
    std::uint8_t Protocol = 0;  // 1 ICMP, 6 TCP, 17 UDP, 58 ICMPv6

    bool SameKey(const Conversation& other) const {
        return AddressA == other.AddressA && AddressB == other.AddressB && PortA == other.PortA &&
               PortB == other.PortB && Protocol == other.Protocol;
    }
};

}  // namespace quillon
