#pragma once
#include <cstdint>

namespace quillon {

// Traffic between two ends under one protocol. End A is the lower of the two (address, port)
// pairs, so both directions of an exchange land in one row. Ports are 0 for ICMP and in a table
// that does not split by ports.
struct Conversation {
    std::int64_t FirstUs = 0;  // first and last packet, UTC microseconds since 1970
    std::int64_t LastUs = 0;
    std::uint64_t PacketsAtoB = 0;
    std::uint64_t PacketsBtoA = 0;
    std::uint64_t BytesAtoB = 0;
    std::uint64_t BytesBtoA = 0;
    std::uint32_t AddressA = 0;  // most significant octet in the high byte
    std::uint32_t AddressB = 0;
    std::uint16_t PortA = 0;
    std::uint16_t PortB = 0;
    std::uint8_t Protocol = 0;

    bool SameKey(const Conversation& other) const {
        return AddressA == other.AddressA && AddressB == other.AddressB && PortA == other.PortA &&
               PortB == other.PortB && Protocol == other.Protocol;
    }
};

}  // namespace quillon
