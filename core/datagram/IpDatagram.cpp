/*
 * Maps protocol numbers to the capture's classes and names, and decodes a received datagram of
 * either version into one IpDatagram. The first byte's high nibble picks the IPv6 or IPv4 decoder,
 * and that decoder's common fields are then copied into the shared fields. ClassOfProtocol also
 * drives IpProtocolName and IpDatagram::Class.
 */
#include "core/datagram/IpDatagram.h"

namespace quillon {

ProtocolClass ClassOfProtocol(std::uint8_t version, std::uint8_t protocol) {
    switch (protocol) {
        case ProtocolTcp:
            return ProtocolClass::Tcp;
        case ProtocolUdp:
            return ProtocolClass::Udp;
        case ProtocolIcmp:
            // Protocol numbers belong to one version: number 1 in an IPv6 datagram and the ICMPv6
            // number in an IPv4 datagram are both left unkept.
            return version == 6 ? ProtocolClass::NotKept : ProtocolClass::Icmp;
        case ProtocolIcmpv6:
            return version == 6 ? ProtocolClass::Icmp : ProtocolClass::NotKept;
        default:
            return ProtocolClass::NotKept;
    }
}

const char* IpProtocolName(std::uint8_t version, std::uint8_t protocol) {
    // IPv4 keeps ProtocolName's texts, so its ICMP reads "ICMP", never "ICMPv6".
    if (version != 6) {
        return ProtocolName(protocol);
    }
    switch (ClassOfProtocol(version, protocol)) {
        case ProtocolClass::Icmp:
            return "ICMPv6";
        case ProtocolClass::Tcp:
            return "TCP";
        case ProtocolClass::Udp:
            return "UDP";
        default:
            return "???";
    }
}

IpDatagram DecodeIpDatagram(ByteView received, const Ipv4Octets& hostIpv4,
                            const Ipv6AddressSet& hostIpv6) {
    IpDatagram d;
    // A first byte of 0x60 gives 6. A first byte of 0x45 gives 4. Any other nibble falls through
    // to the IPv4 branch.
    if ((received.U8(0) >> 4) == 6) {
        d.Version = 6;
        DecodeIpv6HeaderInto(received, hostIpv6, d.V6);
        d.Source = d.V6.Source;
        d.Destination = d.V6.Destination;
        d.Protocol = d.V6.Protocol;
        d.TransportOffset = d.V6.TransportOffset;
        d.Length = d.V6.Length;
        d.Direction = d.V6.Direction;
        // Ports and the data start are read from the datagram cut to Length, so captured bytes
        // beyond its own end are never taken for transport fields.
        const ByteView datagram = received.First(d.Length);
        d.HasPorts = Ipv6HasPorts(d.V6);
        if (d.HasPorts) {
            d.Ports = {datagram.U16(d.TransportOffset), datagram.U16(d.TransportOffset + 2)};
        }
        d.DataStart = Ipv6DataStartOffset(datagram, d.V6);
        return d;
    }
    d.Version = 4;
    d.V4 = DecodeIpHeader(received, hostIpv4);
    d.Source = IpAddress::V4(d.V4.Source);
    d.Destination = IpAddress::V4(d.V4.Destination);
    d.Protocol = d.V4.Protocol;
    d.TransportOffset = d.V4.HeaderLength;
    d.Length = d.V4.Length;
    d.Direction = d.V4.Direction;
    // For IPv4 the protocol number alone decides whether ports are read, whatever the header
    // length says.
    d.HasPorts = d.Protocol == ProtocolTcp || d.Protocol == ProtocolUdp;
    if (d.HasPorts) {
        d.Ports = DecodePorts(received, d.V4.HeaderLength);
    }
    // The TCP data offset is looked up only inside the datagram's own bytes. The result may lie at
    // or past its end.
    d.DataStart = DataStartOffset(received.First(d.Length), d.Protocol);
    return d;
}

}  // namespace quillon
