/*
 * Decodes an IPv6 datagram in three steps: the fixed 40-byte header and the Out/In/Through
 * direction, then the datagram length, then a walk along the next-header chain. The length is the
 * stated payload, a checked Jumbo Payload option, or otherwise the bytes received. Every later
 * step stays within that length: WalkChain records each header start in Chain, sets the fragment
 * fields and gives the reason the walk ended. Ipv6DataStartOffset and Ipv6HasPorts read only what
 * the walk left (WalkEnd, Protocol, TransportOffset), so they must follow a decode.
 */
#include "core/datagram/Ipv6Header.h"

#include <cstdint>
#include <cstring>

namespace quillon {

namespace {

// Pad1 is the one option that is a single byte with no length byte; every other option is type,
// length, then data.
constexpr std::uint8_t OptionPad1 = 0;
constexpr std::uint8_t OptionJumboPayload = 0xC2;
constexpr std::uint32_t LargestPlainPayload = 65535;

// When the address runs past the bytes received, it is read byte by byte through U8, so the
// missing bytes come out the way the header declares fields beyond the received bytes read.
void SetAddress(IpAddress& address, ByteView datagram, std::size_t pos) {
    address.Version = 6;
    if (pos + 16 <= datagram.size()) {
        std::memcpy(address.Bytes.data(), datagram.data() + pos, 16);
        return;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        address.Bytes[i] = datagram.U8(pos + i);
    }
}

std::uint32_t U32(ByteView bytes, std::size_t pos) {
    return std::uint32_t{bytes.U16(pos)} << 16 | bytes.U16(pos + 2);
}

// Bytes an extension header of type `type` takes, from its length field at `offset` + 1.
std::size_t ExtensionHeaderLength(ByteView datagram, std::uint8_t type, std::size_t offset) {
    switch (type) {
        case NextHeaderFragment:  // fixed size; its second byte is reserved
            return 8;
        case NextHeaderAuthentication:  // in 4-byte units, less 2
            // A length byte of 4 gives (4 + 2) * 4 = 24 bytes.
            return (std::size_t{datagram.U8(offset + 1)} + 2) * 4;
        default:  // in 8-byte units, not counting the first 8
            // A length byte of 0 gives 8 bytes; 1 gives 16.
            return (std::size_t{datagram.U8(offset + 1)} + 1) * 8;
    }
}

// The Jumbo Payload option's value when a hop-by-hop header right after the fixed header holds
// one within the bytes received; 0 otherwise.
std::uint32_t JumboPayloadLength(ByteView received) {
    // Only a hop-by-hop header directly after the fixed header is searched; byte 6 is the fixed
    // header's next header.
    if (received.U8(6) != NextHeaderHopByHop) {
        return 0;
    }
    const std::size_t end =
        Ipv6FixedHeaderLength + ExtensionHeaderLength(received, NextHeaderHopByHop, 40);
    // The check is against the received bytes, not Length, because Length is still being settled
    // when this runs.
    if (end > received.size()) {
        return 0;
    }
    // Options start after the hop-by-hop header's own next-header and length bytes, at 42.
    std::size_t pos = Ipv6FixedHeaderLength + 2;
    while (pos < end) {
        const std::uint8_t type = received.U8(pos);
        if (type == OptionPad1) {
            ++pos;
            continue;
        }
        // A truncated option ends the scan with 0 rather than reading past the hop-by-hop header.
        if (pos + 2 > end) {
            break;
        }
        const std::size_t dataLength = received.U8(pos + 1);
        if (pos + 2 + dataLength > end) {
            break;
        }
        // The option counts only with exactly 4 data bytes, read as a big-endian 32-bit length.
        if (type == OptionJumboPayload && dataLength == 4) {
            return U32(received, pos + 2);
        }
        pos += 2 + dataLength;
    }
    return 0;
}

// With MaxExtensionHeaders 16, the walk records at most 17 entries: 16 extension headers plus the
// one it stops at. That is exactly Chain's size.
void AddToChain(Ipv6Header& header, std::uint8_t type, std::size_t offset) {
    if (header.ChainLength < header.Chain.size()) {
        header.Chain[header.ChainLength++] = {type, static_cast<std::uint16_t>(offset)};
    }
}

// Follows the next-header chain from the end of the fixed header within the first
// `header.Length` bytes of `datagram`.
void WalkChain(ByteView datagram, Ipv6Header& header) {
    const std::size_t length = header.Length;
    std::size_t offset = Ipv6FixedHeaderLength;
    std::uint8_t type = header.NextHeader;
    // Counts the extension headers stepped over. When a 17th one is met with passed at 16, it is
    // recorded and then the walk stops with TooManyHeaders.
    std::size_t passed = 0;
    header.WalkEnd = Ipv6WalkEnd::UpperLayer;
    while (true) {
        // A header starting at or past Length is not recorded, but its type still decides how the
        // walk ends.
        if (offset < length) {
            AddToChain(header, type, offset);
        }
        if (!IsIpv6ExtensionHeader(type)) {
            header.WalkEnd = type == NextHeaderNone  ? Ipv6WalkEnd::NoNextHeader
                             : type == NextHeaderEsp ? Ipv6WalkEnd::Encrypted
                                                     : Ipv6WalkEnd::UpperLayer;
            break;
        }
        if (passed == MaxExtensionHeaders) {
            header.WalkEnd = Ipv6WalkEnd::TooManyHeaders;
            break;
        }
        const std::size_t size = ExtensionHeaderLength(datagram, type, offset);
        // On Cut, Protocol stays the extension header's own type and TransportOffset stays its
        // start.
        if (offset + size > length) {
            header.WalkEnd = Ipv6WalkEnd::Cut;
            break;
        }
        const std::uint8_t next = datagram.U8(offset);
        if (type == NextHeaderFragment) {
            // The fragment offset sits in the upper 13 bits, in 8-byte units, and the M flag in
            // the lowest bit. For example, 0x00B9 gives offset 23 (184 bytes) with more fragments
            // set.
            const std::uint16_t field = datagram.U16(offset + 2);
            header.Fragment = true;
            header.FragmentOffset = static_cast<std::uint16_t>(field >> 3);
            header.MoreFragments = (field & 1) != 0;
            // A first fragment (offset 0) is walked on like any other header, since its
            // upper-layer header follows in it.
            if (header.FragmentOffset != 0) {
                // The bytes after it continue the upper layer of the first fragment.
                type = next;
                offset += size;
                header.WalkEnd = Ipv6WalkEnd::LaterFragment;
                break;
            }
        }
        type = next;
        offset += size;
        ++passed;
    }
    header.Protocol = type;
    header.TransportOffset = static_cast<std::uint32_t>(offset);
}

}  // namespace

bool IsIpv6ExtensionHeader(std::uint8_t nextHeader) {
    switch (nextHeader) {
        case NextHeaderHopByHop:
        case NextHeaderRouting:
        case NextHeaderFragment:
        case NextHeaderAuthentication:
        case NextHeaderDestinationOptions:
        case NextHeaderMobility:
        case NextHeaderHip:
        case NextHeaderShim6:
            return true;
        default:
            return false;
    }
}

Ipv6Header DecodeIpv6Header(ByteView datagram, const Ipv6AddressSet& hostAddresses) {
    Ipv6Header header;
    DecodeIpv6HeaderInto(datagram, hostAddresses, header);
    return header;
}

// The header must be fresh because Jumbo, Fragment and the Chain entries are only ever set or
// appended here, never cleared.
void DecodeIpv6HeaderInto(ByteView datagram, const Ipv6AddressSet& hostAddresses,
                          Ipv6Header& header) {
    // Version is bits 28 to 31, traffic class bits 20 to 27 (the cast keeps eight bits), and flow
    // label bits 0 to 19.
    const std::uint32_t first = U32(datagram, 0);
    header.Version = static_cast<std::uint8_t>(first >> 28);
    header.TrafficClass = static_cast<std::uint8_t>(first >> 20);
    header.FlowLabel = first & 0xFFFFF;
    header.PayloadLength = datagram.U16(4);
    header.NextHeader = datagram.U8(6);
    header.HopLimit = datagram.U8(7);
    SetAddress(header.Source, datagram, 8);
    SetAddress(header.Destination, datagram, 24);
    // The source is tested first, so a datagram between two host addresses counts as Out.
    if (hostAddresses.Contains(header.Source.Bytes)) {
        header.Direction = PacketDirection::Out;
    } else if (hostAddresses.Contains(header.Destination.Bytes)) {
        header.Direction = PacketDirection::In;
    } else {
        header.Direction = PacketDirection::Through;
    }

    // 64-bit sums: a jumbo length near 2^32 must not wrap past the bytes received.
    const std::uint64_t received = datagram.size() > UINT32_MAX ? UINT32_MAX : datagram.size();
    const std::uint64_t stated = Ipv6FixedHeaderLength + std::uint64_t{header.PayloadLength};
    header.Length = static_cast<std::uint32_t>(received);
    // With PayloadLength 100 and 200 bytes received, Length is 140. With 120 received, the stated
    // 140 does not fit, so Length stays 120.
    if (header.PayloadLength != 0) {
        if (stated <= received) {
            header.Length = static_cast<std::uint32_t>(stated);
        }
    } else {
        // Payload Length 0 is a jumbogram, or a datagram whose length segmentation offload
        // left out; only a jumbo length that is one and fits what arrived is believed.
        const std::uint64_t jumbo = JumboPayloadLength(datagram);
        // A jumbo value of 65535 or less, or one longer than what arrived, is ignored; Length then
        // stays the received bytes and Jumbo false.
        if (jumbo > LargestPlainPayload && Ipv6FixedHeaderLength + jumbo <= received) {
            header.Length = static_cast<std::uint32_t>(Ipv6FixedHeaderLength + jumbo);
            header.Jumbo = true;
        }
    }
    // Runs last because the walk is bounded by the Length settled above.
    WalkChain(datagram, header);
}

std::size_t Ipv6DataStartOffset(ByteView datagram, const Ipv6Header& header) {
    const std::size_t transport = header.TransportOffset;
    if (header.WalkEnd == Ipv6WalkEnd::LaterFragment) {
        return transport;
    }
    // Cut, TooManyHeaders, NoNextHeader and Encrypted have no readable data start and give 0.
    if (header.WalkEnd != Ipv6WalkEnd::UpperLayer) {
        return 0;
    }
    switch (header.Protocol) {
        case ProtocolIcmpv6:
            return transport + 4;
        case ProtocolUdp:
            return transport + 8;
        case ProtocolTcp:
            // The TCP data-offset nibble counts 4-byte words, so a byte of 0x50 gives a 20-byte
            // header.
            return transport + static_cast<std::size_t>(datagram.U8(transport + 12) >> 4) * 4;
        default:
            return 0;
    }
}

// The names are string literals; an unknown value gives nullptr, which callers must check before
// use.
const char* NextHeaderName(std::uint8_t nextHeader) {
    switch (nextHeader) {
        case NextHeaderHopByHop:
            return "Hop-by-Hop Options";
        case NextHeaderRouting:
            return "Routing";
        case NextHeaderFragment:
            return "Fragment";
        case NextHeaderEsp:
            return "Encapsulating Security Payload";
        case NextHeaderAuthentication:
            return "Authentication Header";
        case NextHeaderNone:
            return "No Next Header";
        case NextHeaderDestinationOptions:
            return "Destination Options";
        case NextHeaderMobility:
            return "Mobility";
        case NextHeaderHip:
            return "HIP";
        case NextHeaderShim6:
            return "Shim6";
        case ProtocolIcmpv6:
            return "ICMPv6";
        case ProtocolTcp:
            return "TCP";
        case ProtocolUdp:
            return "UDP";
        default:
            return nullptr;
    }
}

}  // namespace quillon
