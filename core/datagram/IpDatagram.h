#pragma once
// One decoding entry for datagrams of either IP version: the values the capture engine works
// with, whichever version carried them.

#include <cstddef>
#include <cstdint>

#include "core/datagram/IpHeader.h"
#include "core/datagram/Ipv6AddressSet.h"
#include "core/datagram/Ipv6Header.h"
#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

// The protocols a capture keeps, as the filters name them: ICMP stands for ICMP over IPv4 and
// ICMPv6 over IPv6.
enum class ProtocolClass : std::uint8_t { NotKept, Icmp, Tcp, Udp };

// The class of upper-layer protocol `protocol` in a datagram of IP version `version`.
ProtocolClass ClassOfProtocol(std::uint8_t version, std::uint8_t protocol);

// "ICMPv6", "TCP" or "UDP" for IPv6 and ProtocolName's texts for IPv4; "???" for the rest.
const char* IpProtocolName(std::uint8_t version, std::uint8_t protocol);

struct IpDatagram {
    std::uint8_t Version = 4;  // 6 when the version nibble says 6, otherwise 4
    IpAddress Source;
    IpAddress Destination;
    std::uint8_t Protocol = 0;          // the upper-layer protocol number
    std::uint32_t TransportOffset = 0;  // where its header starts
    std::uint32_t Length = 0;           // the datagram's length, never more than arrived
    bool HasPorts = false;              // TCP or UDP with a transport header to read ports from
    PortPair Ports;                     // 0 and 0 without
    PacketDirection Direction = PacketDirection::Through;
    std::size_t DataStart = 0;  // first byte of the data section, possibly at or past the end
    IpHeader V4;                // for version 4: exactly what DecodeIpHeader gives
    Ipv6Header V6;              // for version 6

    ProtocolClass Class() const { return ClassOfProtocol(Version, Protocol); }
    // The datagram's own bytes: the first Length bytes of what arrived.
    ByteView Bytes(ByteView received) const { return received.First(Length); }
};

// Decodes `received` (an IP datagram, header first) by its version nibble: 6 as IPv6, classed
// against `hostIpv6`; anything else as IPv4 exactly as DecodeIpHeader, DecodePorts (TCP and UDP)
// and DataStartOffset do, classed against `hostIpv4`. Fields beyond the bytes received read as 0.
IpDatagram DecodeIpDatagram(ByteView received, const Ipv4Octets& hostIpv4,
                            const Ipv6AddressSet& hostIpv6);

}  // namespace quillon
