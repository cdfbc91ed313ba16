#pragma once
// What the statistics keep of one recorded packet: a fixed-size summary the worker can hand over
// without allocating.

#include <cstdint>

namespace quillon {

struct StatsPacket {
    std::int64_t TimeUs = 0;   // capture time, UTC microseconds since 1970
    std::uint32_t Source = 0;  // address, most significant octet in the high byte
    std::uint32_t Destination = 0;
    std::uint32_t Length = 0;      // the datagram's length
    std::uint16_t SourcePort = 0;  // 0 for ICMP
    std::uint16_t DestPort = 0;
    std::uint8_t Protocol = 0;   // 1 ICMP, 6 TCP, 17 UDP
    std::uint8_t Direction = 0;  // PacketDirection code: 0 In, 1 Out, 2 Through
};

}  // namespace quillon
