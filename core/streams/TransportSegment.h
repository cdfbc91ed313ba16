#pragma once
// The TCP or UDP segment a datagram carries, with the fields that streams are built from.

#include <cstdint>

#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

inline constexpr std::uint8_t TcpFin = 0x01;
inline constexpr std::uint8_t TcpSyn = 0x02;
inline constexpr std::uint8_t TcpRst = 0x04;
inline constexpr std::uint8_t TcpPsh = 0x08;
inline constexpr std::uint8_t TcpAck = 0x10;

struct TransportSegment {
    std::uint8_t Protocol = 0;  // 6 TCP, 17 UDP
    IpAddress Source;
    IpAddress Destination;
    std::uint16_t SourcePort = 0;
    std::uint16_t DestPort = 0;
    // TCP only.
    std::uint32_t Seq = 0;
    std::uint32_t Ack = 0;
    std::uint8_t Flags = 0;
    std::uint16_t Window = 0;      // as the header says, not scaled
    std::int8_t WindowScale = -1;  // the shift of a window scale option (SYN only), -1 for none
    // The payload's length as the headers say, and the part of it that was captured (never
    // more); the rest of it was cut off by the capture's snapshot length.
    std::uint32_t PayloadLength = 0;
    ByteView Payload;
};

// The segment of `received` (an IP datagram of either version, header first): false for anything
// but TCP and UDP with their whole header in the bytes received, and for an IPv4 or IPv6 fragment
// other than a datagram's first. The payload never reaches beyond the bytes received.
bool ReadTransportSegment(ByteView received, TransportSegment& segment);

}  // namespace quillon
