/*
 * Reads the IPv4 header values the engine uses, works out the length every later step trusts, and
 * finds the ports and the data start. It writes addresses as text from a table of octet texts
 * built at compile time. DataStartOffset recomputes the header length from the bytes, while
 * DecodePorts takes it from the caller.
 */
#include "core/datagram/IpHeader.h"

#include <array>
#include <cstring>

namespace quillon {

namespace {

// An octet's decimal digits followed by a dot, and how many digits there are.
struct OctetText {
    char Chars[4] = {};
    std::uint8_t Digits = 0;
};

// For example, v = 205 gives Chars "205." with Digits 3, and v = 7 gives "7." with Digits 1. The
// dot always sits at index Digits.
constexpr std::array<OctetText, 256> MakeOctetTexts() {
    std::array<OctetText, 256> texts{};
    for (unsigned v = 0; v < 256; ++v) {
        OctetText& text = texts[v];
        std::uint8_t n = 0;
        if (v >= 100) {
            text.Chars[n++] = static_cast<char>('0' + v / 100);
        }
        if (v >= 10) {
            text.Chars[n++] = static_cast<char>('0' + v / 10 % 10);
        }
        text.Chars[n++] = static_cast<char>('0' + v % 10);
        // The trailing dot lets AddressText join octets by copying whole entries, with no separate
        // separator step.
        text.Chars[n] = '.';
        text.Digits = n;
    }
    return texts;
}

// Every packet's two addresses are written as text, so each octet's text is looked up.
constexpr std::array<OctetText, 256> OctetTexts = MakeOctetTexts();

Ipv4Octets OctetsAt(ByteView datagram, std::size_t pos) {
    return {datagram.U8(pos), datagram.U8(pos + 1), datagram.U8(pos + 2), datagram.U8(pos + 3)};
}

std::uint8_t IpHeaderLengthOf(ByteView datagram) {
    // The IHL field times 4: a first byte of 0x45 gives 5 * 4 = 20, and the range is 0 to 60.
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
    // The source is tested first, so a datagram from the host to itself is classed Out.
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
    // TotalLength 0 from offload with 1500 bytes received gives 1500. TotalLength 60 with 74
    // received gives 60, dropping trailing link padding. TotalLength 1500 with only 100 received
    // gives 100.
    header.Length =
        header.TotalLength >= 1 && header.TotalLength <= received ? header.TotalLength : received;
    return header;
}

PortPair DecodePorts(ByteView datagram, std::uint8_t headerLength) {
    return {datagram.U16(headerLength), datagram.U16(std::size_t{headerLength} + 2)};
}

AddressString AddressText(const Ipv4Octets& octets) {
    // Four whole entries of four characters: room for the longest text and its last dot.
    char text[4 * 4];
    std::size_t n = 0;
    for (const std::uint8_t octet : octets) {
        const OctetText& octetText = OctetTexts[octet];
        std::memcpy(text + n, octetText.Chars, sizeof octetText.Chars);
        n += octetText.Digits + 1u;
    }
    return AddressString(std::string_view(text, n - 1));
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
    // Cut is set when either the link length or the captured size exceeds most. For example,
    // wireBytes of 70000 with 65535 captured reports cut even though nothing is trimmed here.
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
