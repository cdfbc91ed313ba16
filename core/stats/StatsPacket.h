#pragma once
// What the statistics keep of recorded packets: a fixed-size summary of one packet, or of a run
// of packets of one conversation and direction taken at one time, that the worker can hand over
// without allocating.

#include <cstdint>

#include "core/util/IpAddress.h"

namespace quillon {

struct StatsPacket {
    std::int64_t TimeUs = 0;  // capture time, UTC microseconds since 1970
    std::uint64_t Bytes = 0;  // the datagrams' lengths, summed
    // The addresses at an aligned offset, so copying one is a few whole loads.
    IpAddress Source;  // either version; both ends have the same
    IpAddress Destination;
    std::uint8_t Protocol = 0;     // 1 ICMP, 6 TCP, 17 UDP, 58 ICMPv6
    std::uint8_t Direction = 0;    // PacketDirection code: 0 In, 1 Out, 2 Through
    std::uint16_t SourcePort = 0;  // 0 for ICMP and ICMPv6
    std::uint16_t DestPort = 0;
    std::uint32_t Packets = 1;
};

}  // namespace quillon
