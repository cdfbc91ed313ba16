#include "core/datagram/IpHeader.h"

namespace quillon {

namespace {

Ipv4Octets OctetsAt(ByteView datagram, std::size_t pos) {
    return {datagram.U8(pos), datagram.U8(pos + 1), datagram.U8(pos + 2), datagram.U8(pos + 3)};
}

std::uint8_t IpHeaderLengthOf(ByteView datagram) {
    return static_cast<std::uint8_t>((datagram.U8(0) & 0x0F) * 4);
}

}  // namespace

IpHeader DecodeIpHeader(ByteView datagram, const Ipv4Octets& hostAddress) {
    IpHeader header;
    header.Version = static_cast<std::uint8_t>(datagram.U8(0) >> 4);
    header.HeaderLength = IpHeaderLengthOf(datagram);
    header.TotalLength = datagram.U16(2);
    header.Protocol = datagram.U8(9);
    header.Source = OctetsAt(datagram, 12);
    header.Destination = OctetsAt(datagram, 16);
    if (header.Source == hostAddress) {
        header.Direction = PacketDirection::Out;
    } else if (header.Destination == hostAddress) {
        header.Direction = PacketDirection::In;
    } else {
        header.Direction = PacketDirection::Through;
    }
    // A receive never delivers more than 65,535 bytes of one datagram, but the clamp keeps the
    // narrowing safe whatever the caller hands in.
    const std::uint32_t received =
        datagram.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(datagram.size());
    header.Length =
        header.TotalLength >= 1 && header.TotalLength <= received ? header.TotalLength : received;
    return header;
}

PortPair DecodePorts(ByteView datagram, std::uint8_t headerLength) {
    return {datagram.U16(headerLength), datagram.U16(std::size_t{headerLength} + 2)};
}

AddressString AddressText(const Ipv4Octets& octets) {
    char text[AddressString::Capacity];
    std::size_t n = 0;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            text[n++] = '.';
        }
        const unsigned v = octets[i];
        if (v >= 100) {
            text[n++] = static_cast<char>('0' + v / 100);
        }
        if (v >= 10) {
            text[n++] = static_cast<char>('0' + v / 10 % 10);
        }
        text[n++] = static_cast<char>('0' + v % 10);
    }
    return AddressString(std::string_view(text, n));
}

std::size_t DataStartOffset(ByteView datagram, std::uint8_t protocol) {
    const std::size_t ipHeaderLength = IpHeaderLengthOf(datagram);
    switch (protocol) {
        case ProtocolIcmp:
            return ipHeaderLength + 4;
        case ProtocolUdp:
            return ipHeaderLength + 8;
        case ProtocolTcp:
            return ipHeaderLength +
                   static_cast<std::size_t>(datagram.U8(ipHeaderLength + 12) >> 4) * 4;
        default:
            return 0;
    }
}

ByteView KeptDatagram(ByteView datagram, std::size_t wireBytes, bool& cut, std::size_t most) {
    cut = wireBytes > most || datagram.size() > most;
    return datagram.First(most);
}

const char* ProtocolName(std::uint8_t protocol) {
    switch (protocol) {
        case ProtocolIcmp:
            return "ICMP";
        case ProtocolTcp:
            return "TCP";
        case ProtocolUdp:
            return "UDP";
        default:
            return "???";
    }
}

}  // namespace quillon
