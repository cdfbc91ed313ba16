#pragma once
// Where the IPv4 datagram starts inside a captured link-layer frame.

#include "core/util/ByteView.h"

namespace quillon {

// The IPv4 datagram carried by `frame` of libpcap link type `linkType` (DLT_*), from its first
// header byte to the end of the captured bytes: Ethernet (with any number of 802.1Q/802.1ad
// tags), BSD loopback (either byte order), Linux cooked v1 and v2, raw IP and IPv4. Empty for a
// frame that carries no IPv4, is cut short, or whose link type is not one of these.
ByteView Ipv4DatagramOf(int linkType, ByteView frame);

}  // namespace quillon
