#pragma once
// Conversations a sender can choose so that they all share one hash under an unkeyed mixer (the
// one the conversation table once used): for the tests and the bench that show a keyed table
// takes them as it takes random ones.

#include <cstdint>
#include <random>
#include <vector>

#include "core/stats/StatsPacket.h"

namespace quillon::test {

inline std::uint64_t UnkeyedMix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

inline IpAddress V4OfNumber(std::uint32_t n) {
    return IpAddress::V4({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// `count` UDP datagrams of distinct conversations whose keys, (A << 32 | B) ^ mix(ports and
// protocol), are all one value: every one lands in the same slot of an unkeyed table.
inline std::vector<StatsPacket> CollidingPackets(std::size_t count) {
    constexpr std::uint64_t Target = 0x5a5a5a5a12345678ULL;
    std::vector<StatsPacket> packets;
    packets.reserve(count);
    for (std::uint32_t ports = 0; packets.size() < count && ports < 0xFFFFFFFFu; ++ports) {
        const std::uint16_t portA = static_cast<std::uint16_t>(ports >> 16);
        const std::uint16_t portB = static_cast<std::uint16_t>(ports);
        const std::uint64_t rest = (std::uint64_t{portA} << 24) | (std::uint64_t{portB} << 8) | 17u;
        const std::uint64_t addresses = Target ^ UnkeyedMix(rest);
        const auto a = static_cast<std::uint32_t>(addresses >> 32);
        const auto b = static_cast<std::uint32_t>(addresses);
        // Only keys already in the table's order (end A the lower) keep their value.
        if (a >= b)
            continue;
        StatsPacket& p = packets.emplace_back();
        p.TimeUs = 1'700'000'000'000'000;
        p.Bytes = 100;
        p.Source = V4OfNumber(a);
        p.Destination = V4OfNumber(b);
        p.SourcePort = portA;
        p.DestPort = portB;
        p.Protocol = 17;
        p.Direction = 2;
    }
    return packets;
}

// `count` UDP datagrams of random distinct-looking conversations, IPv4 or (with `ipv6`) IPv6.
inline std::vector<StatsPacket> RandomPackets(std::size_t count, bool ipv6 = false,
                                              std::uint64_t seed = 7) {
    std::mt19937_64 random(seed);
    std::vector<StatsPacket> packets(count);
    for (StatsPacket& p : packets) {
        p.TimeUs = 1'700'000'000'000'000;
        p.Bytes = 100;
        if (ipv6) {
            std::uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
            for (int i = 8; i < 16; ++i)
                bytes[i] = static_cast<std::uint8_t>(random());
            p.Source = IpAddress::V6(bytes);
            for (int i = 8; i < 16; ++i)
                bytes[i] = static_cast<std::uint8_t>(random());
            p.Destination = IpAddress::V6(bytes);
        } else {
            p.Source = V4OfNumber(static_cast<std::uint32_t>(random()));
            p.Destination = V4OfNumber(static_cast<std::uint32_t>(random()));
        }
        p.SourcePort = static_cast<std::uint16_t>(random());
        p.DestPort = static_cast<std::uint16_t>(random());
        p.Protocol = 17;
        p.Direction = 2;
    }
    return packets;
}

}  // namespace quillon::test
