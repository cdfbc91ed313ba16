#include "core/datagram/LinkLayer.h"

#include <pcap/dlt.h>

#include <cstdint>

namespace quillon {

namespace {

constexpr std::uint16_t EtherTypeIpv4 = 0x0800;
constexpr std::uint16_t EtherTypeVlan = 0x8100;
constexpr std::uint16_t EtherTypeQinQ = 0x88A8;
constexpr std::uint16_t EtherTypeQinQOld = 0x9100;
constexpr std::size_t VlanTagLength = 4;
// The BSD loopback header holds AF_INET, 2 on every system.
constexpr std::uint32_t LoopbackFamilyInet = 2;

bool IsVlanTag(std::uint16_t type) {
    return type == EtherTypeVlan || type == EtherTypeQinQ || type == EtherTypeQinQOld;
}

// The datagram behind a link header that ends at `payload` and names protocol `type`, skipping
// the VLAN tags that may come first.
ByteView AfterLinkHeader(ByteView frame, std::uint16_t type, std::size_t payload) {
    if (payload > frame.size()) {
        return {};
    }
    while (IsVlanTag(type) && payload + VlanTagLength <= frame.size()) {
        type = frame.U16(payload + 2);
        payload += VlanTagLength;
    }
    if (type != EtherTypeIpv4 || payload >= frame.size()) {
        return {};
    }
    return frame.Slice(payload, frame.size());
}

ByteView IfVersion4(ByteView datagram) {
    return !datagram.empty() && (datagram.U8(0) >> 4) == 4 ? datagram : ByteView{};
}

}  // namespace

ByteView Ipv4DatagramOf(int linkType, ByteView frame) {
    switch (linkType) {
        case DLT_EN10MB:  // destination, source, type
            return AfterLinkHeader(frame, frame.U16(12), 14);
        case DLT_LINUX_SLL:  // packet type, address type and length, address, protocol
            return AfterLinkHeader(frame, frame.U16(14), 16);
        case DLT_LINUX_SLL2:  // protocol first, then interface and address fields
            return AfterLinkHeader(frame, frame.U16(0), 20);
        case DLT_NULL:
        case DLT_LOOP: {
            if (frame.size() <= 4) {
                return {};
            }
            const std::uint32_t bigEndian =
                (std::uint32_t{frame.U16(0)} << 16) | std::uint32_t{frame.U16(2)};
            const std::uint32_t littleEndian = ((bigEndian & 0xFF) << 24) |
                                               ((bigEndian & 0xFF00) << 8) |
                                               ((bigEndian >> 8) & 0xFF00) | (bigEndian >> 24);
            if (bigEndian != LoopbackFamilyInet && littleEndian != LoopbackFamilyInet) {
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

}  // namespace quillon
