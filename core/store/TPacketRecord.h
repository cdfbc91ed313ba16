#pragma once
#include <cstdint>
#include <string_view>

#include "core/util/AddressString.h"

namespace quillon {

// One recorded packet: what the list, the detail views and the savers need, with its bytes kept
// in the capture memory at positions [Offset, Offset + Length). Positions only grow during a
// capture; a memory that keeps the newest packets holds them as a ring.
struct TPacketRecord {
    double Time = 0;               // local date-time of recording (days since 1899-12-30)
    std::int64_t TimestampUs = 0;  // capture time stamp, UTC microseconds since 1970
    std::int64_t Offset = 0;
    std::int32_t Length = 0;
    std::int32_t SourcePort = 0;  // TCP/UDP port 0..65535; -1 for ICMP
    std::int32_t DestPort = 0;
    std::uint16_t EtherType = 0x0800;
    std::uint8_t Protocol = 0;  // 1 ICMP, 6 TCP, 17 UDP
    std::int8_t Direction = 0;  // PacketDirection code: 0 In, 1 Out, 2 Through
    AddressString SourceIp;
    AddressString DestIp;

    // Reserved texts: always empty, so they take no room in the record.
    static constexpr std::string_view SpareText1{};
    static constexpr std::string_view SpareText2{};
};

inline constexpr std::uint16_t EtherTypeIpv4 = 0x0800;
inline constexpr std::uint16_t EtherTypeIpv6 = 0x86DD;

// Whether the record holds an IPv6 datagram (its EtherType says so); every other record is IPv4.
inline bool IsIpv6Record(const TPacketRecord& record) {
    return record.EtherType == EtherTypeIpv6;
}

// The IP version of the record's datagram: 6 or 4.
inline std::uint8_t RecordIpVersion(const TPacketRecord& record) {
    return IsIpv6Record(record) ? 6 : 4;
}

}  // namespace quillon
