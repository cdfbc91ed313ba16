#pragma once
// Where the IP datagram starts inside a captured link-layer frame.

#include <cstdint>

#include "core/util/ByteView.h"

namespace quillon {

// The IPv4 datagram carried by `frame` of libpcap link type `linkType` (DLT_*), from its first
// header byte to the end of the captured bytes: Ethernet (with any number of 802.1Q/802.1ad
// tags), BSD loopback (either byte order), Linux cooked v1 and v2, raw IP and IPv4. Empty for a
// frame that carries no IPv4, is cut short, or whose link type is not one of these.
ByteView Ipv4DatagramOf(int linkType, ByteView frame);

// An IP datagram inside a frame, and its version: 4 or 6, 0 (with no bytes) for none.
struct CarriedDatagram {
    ByteView Datagram;
    std::uint8_t Version = 0;
};

// The IP datagram of either version carried by `frame` of libpcap link type `linkType`, from its
// first header byte to the end of the captured bytes: Ethernet (any number of 802.1Q/802.1ad
// tags) and Linux cooked v1 and v2 by protocol 0x0800 or 0x86DD, BSD loopback by address family
// (AF_INET 2; AF_INET6 24, 28 or 30; either byte order), raw IP (12, 14 and 101) by version
// nibble, IPv4 (228) and IPv6 (229). The IPv4 frames are those Ipv4DatagramOf finds, the same
// bytes (and raw IP under 14 and 101, which it does not know); one whose version nibble says 6
// counts as version 6, as the decoder reads it. A frame that names IPv6 must hold version 6.
// Nothing for a frame that carries neither, is cut short, or whose link type is not one of these.
CarriedDatagram IpDatagramOf(int linkType, ByteView frame);

}  // namespace quillon
