#pragma once
// Which IP versions a capture takes: IPv4 alone, as the program always did, or IPv4 and IPv6.

#include <cstdint>

#include "core/util/ByteView.h"

namespace quillon {

enum class IpVersions : std::uint8_t { V4Only, V4AndV6 };

// The datagram `frame` of libpcap link type `linkType` carries for a capture of `versions`:
// under V4Only exactly what Ipv4DatagramOf finds, otherwise what IpDatagramOf finds of either
// version. Empty for a frame that carries none of them.
ByteView DatagramFor(IpVersions versions, int linkType, ByteView frame);

// The libpcap filter that lets a capture of `versions` through on a link of type `linkType`:
// "ip" or "ip or ip6", and VLAN-tagged frames whole on Ethernet (their tags are skipped here).
const char* BaseKernelFilter(IpVersions versions, int linkType);

// Whether a file form takes IPv6 datagrams, in a capture to a file and in a save alike: only the
// pcap form (`pcapForm`) of a capture of both versions; the program's own forms hold IPv4 only.
inline bool FileFormTakesIpv6(bool pcapForm, IpVersions versions) {
    return pcapForm && versions == IpVersions::V4AndV6;
}

}  // namespace quillon
