#include "core/datagram/LinkLayer.h"

#include <pcap/dlt.h>

#include <cstdint>

namespace quillon {

namespace {

constexpr std::uint16_t EtherTypeIpv4 = 0x0800;
constexpr std::uint16_t EtherTypeIpv6 = 0x86DD;
constexpr std::uint16_t EtherTypeVlan = 0x8100;
constexpr std::uint16_t EtherTypeQinQ = 0x88A8;
constexpr std::uint16_t EtherTypeQinQOld = 0x9100;
constexpr std::size_t VlanTagLength = 4;
// The BSD loopback header holds AF_INET, 2 on every system, and AF_INET6, which differs:
// 24 on NetBSD and OpenBSD, 28 on FreeBSD, 30 on macOS.
constexpr std::uint32_t LoopbackFamilyInet = 2;
constexpr std::uint32_t LoopbackFamiliesInet6[] = {24, 28, 30};
// Raw IP: DLT_RAW is 12 on most systems and 14 on OpenBSD; a file's header may name the link
// type LINKTYPE_RAW, 101, itself.
constexpr int LinkTypeRawOpenBsd = 14;
constexpr int LinkTypeRaw = 101;

bool IsVlanTag(std::uint16_t type) {
    return type == EtherTypeVlan || type == EtherTypeQinQ || type == EtherTypeQinQOld;
}

struct LinkPayload {
    std::uint16_t Type = 0;
    std::size_t Offset = 0;
    bool Present = false;
};

// The protocol and start of what follows a link header that ends at `payload` and names
// protocol `type`, skipping the VLAN tags that may come first; nothing when the frame ends
// before any byte of it.
LinkPayload AfterLinkHeader(ByteView frame, std::uint16_t type, std::size_t payload) {
    if (payload > frame.size()) {
        return {};
    }
    while (IsVlanTag(type) && payload + VlanTagLength <= frame.size()) {
        type = frame.U16(payload + 2);
        payload += VlanTagLength;
    }
    if (payload >= frame.size()) {
        return {};
    }
    return {type, payload, true};
}

ByteView Ipv4AfterLinkHeader(ByteView frame, std::uint16_t type, std::size_t payload) {
    const LinkPayload found = AfterLinkHeader(frame, type, payload);
    if (!found.Present || found.Type != EtherTypeIpv4) {
        return {};
    }
    return frame.Slice(found.Offset, frame.size());
}

ByteView IfVersion4(ByteView datagram) {
    return !datagram.empty() && (datagram.U8(0) >> 4) == 4 ? datagram : ByteView{};
}

std::uint8_t VersionNibble(ByteView datagram) {
    return static_cast<std::uint8_t>(datagram.U8(0) >> 4);
}

// The BSD loopback header's address family, read in either byte order: the header is in the
// byte order of the machine that wrote it.
bool LoopbackFamilyIs(ByteView frame, std::uint32_t family) {
    const std::uint32_t bigEndian =
        (std::uint32_t{frame.U16(0)} << 16) | std::uint32_t{frame.U16(2)};
    const std::uint32_t littleEndian = ((bigEndian & 0xFF) << 24) | ((bigEndian & 0xFF00) << 8) |
                                       ((bigEndian >> 8) & 0xFF00) | (bigEndian >> 24);
    return bigEndian == family || littleEndian == family;
}

bool LoopbackFamilyIsInet6(ByteView frame) {
    for (const std::uint32_t family : LoopbackFamiliesInet6) {
        if (LoopbackFamilyIs(frame, family)) {
            return true;
        }
    }
    return false;
}

// An IPv4 payload keeps the IPv4 rule (any version nibble but 6 is read as IPv4); an IPv6
// payload must say version 6.
CarriedDatagram Carried(ByteView datagram, bool ipv6) {
    if (datagram.empty()) {
        return {};
    }
    if (ipv6) {
        return VersionNibble(datagram) == 6 ? CarriedDatagram{datagram, 6} : CarriedDatagram{};
    }
    return {datagram, static_cast<std::uint8_t>(VersionNibble(datagram) == 6 ? 6 : 4)};
}

CarriedDatagram EitherAfterLinkHeader(ByteView frame, std::uint16_t type, std::size_t payload) {
    const LinkPayload found = AfterLinkHeader(frame, type, payload);
    if (!found.Present || (found.Type != EtherTypeIpv4 && found.Type != EtherTypeIpv6)) {
        return {};
    }
    return Carried(frame.Slice(found.Offset, frame.size()), found.Type == EtherTypeIpv6);
}

CarriedDatagram ByVersionNibble(ByteView datagram) {
    switch (VersionNibble(datagram)) {
        case 4:
            return {datagram, 4};
        case 6:
            return {datagram, 6};
        default:
            return {};
    }
}

}  // namespace

ByteView Ipv4DatagramOf(int linkType, ByteView frame) {
    switch (linkType) {
        case DLT_EN10MB:  // destination, source, type
            return Ipv4AfterLinkHeader(frame, frame.U16(12), 14);
        case DLT_LINUX_SLL:  // packet type, address type and length, address, protocol
            return Ipv4AfterLinkHeader(frame, frame.U16(14), 16);
        case DLT_LINUX_SLL2:  // protocol first, then interface and address fields
            return Ipv4AfterLinkHeader(frame, frame.U16(0), 20);
        case DLT_NULL:
        case DLT_LOOP: {
            if (frame.size() <= 4 || !LoopbackFamilyIs(frame, LoopbackFamilyInet)) {
                return {};
            }
            return frame.Slice(4, frame.size());
        }
        case DLT_RAW:
        case DLT_IPV4:
            return IfVersion4(frame);
        default:
            return {};
    }
}

CarriedDatagram IpDatagramOf(int linkType, ByteView frame) {
    switch (linkType) {
        case DLT_EN10MB:
            return EitherAfterLinkHeader(frame, frame.U16(12), 14);
        case DLT_LINUX_SLL:
            return EitherAfterLinkHeader(frame, frame.U16(14), 16);
        case DLT_LINUX_SLL2:
            return EitherAfterLinkHeader(frame, frame.U16(0), 20);
        case DLT_NULL:
        case DLT_LOOP:
            if (frame.size() <= 4) {
                return {};
            }
            if (LoopbackFamilyIs(frame, LoopbackFamilyInet)) {
                return Carried(frame.Slice(4, frame.size()), false);
            }
            if (LoopbackFamilyIsInet6(frame)) {
                return Carried(frame.Slice(4, frame.size()), true);
            }
            return {};
        case DLT_RAW:
        case LinkTypeRawOpenBsd:
        case LinkTypeRaw:
            return ByVersionNibble(frame);
        case DLT_IPV4: {
            const ByteView datagram = IfVersion4(frame);
            return datagram.empty() ? CarriedDatagram{} : CarriedDatagram{datagram, 4};
        }
        case DLT_IPV6:
            return Carried(frame, true);
        default:
            return {};
    }
}

}  // namespace quillon
