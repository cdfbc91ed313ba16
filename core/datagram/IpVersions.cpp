/*
 * Picks, from the version setting, which link-layer extractor finds the datagram in a frame and
 * which base libpcap filter expression a capture starts from.
 */
#include "core/datagram/IpVersions.h"

#include <pcap/dlt.h>

#include "core/datagram/LinkLayer.h"

namespace quillon {

ByteView DatagramFor(IpVersions versions, int linkType, ByteView frame) {
    if (versions == IpVersions::V4Only) {
        return Ipv4DatagramOf(linkType, frame);
    }
    return IpDatagramOf(linkType, frame).Datagram;
}

const char* BaseKernelFilter(IpVersions versions, int linkType) {
    // Only Ethernet (DLT_EN10MB) adds "vlan"; every other link type gets the bare expression.
    const bool ethernet = linkType == DLT_EN10MB;
    if (versions == IpVersions::V4Only) {
        return ethernet ? "ip or vlan" : "ip";
    }
    return ethernet ? "ip or ip6 or vlan" : "ip or ip6";
}

}  // namespace quillon
