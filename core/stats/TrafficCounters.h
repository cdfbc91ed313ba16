#pragma once
// Running totals of recorded packets and bytes by direction class and protocol. One thread (the
// capture worker) adds; any thread reads a snapshot.

#include <array>
#include <atomic>
#include <cstdint>

namespace quillon {

inline constexpr int DirectionClassCount = 3;   // In, Out, Through, by their codes
inline constexpr int CountedProtocolCount = 3;  // TCP, UDP, ICMP, by CountedProtocolIndex

inline constexpr int IpVersionCount = 2;  // IPv4, IPv6, by IpVersionIndex

// Index of a counted protocol: 0 TCP, 1 UDP, 2 ICMP (ICMPv6, 58, counts as ICMP: the worker
// keeps it over IPv6 only); -1 for any other.
constexpr int CountedProtocolIndex(std::uint8_t protocol) {
    return protocol == 6 ? 0 : protocol == 17 ? 1 : (protocol == 1 || protocol == 58) ? 2 : -1;
}

// Index of an IP version: 0 IPv4, 1 IPv6.
constexpr int IpVersionIndex(std::uint8_t version) {
    return version == 6 ? 1 : 0;
}

// A copy of the counters at one moment.
struct TrafficTotals {
    // Both versions together, by direction class and protocol.
    std::array<std::array<std::uint64_t, CountedProtocolCount>, DirectionClassCount> Packets{};
    std::array<std::array<std::uint64_t, CountedProtocolCount>, DirectionClassCount> Bytes{};
    // By IP version (IpVersionIndex).
    std::array<std::uint64_t, IpVersionCount> VersionPackets{};
    std::array<std::uint64_t, IpVersionCount> VersionBytes{};

    std::uint64_t PacketsOfDirection(int direction) const;
    std::uint64_t BytesOfDirection(int direction) const;
    std::uint64_t PacketsOfProtocol(int protocol) const;
    std::uint64_t BytesOfProtocol(int protocol) const;
    std::uint64_t AllPackets() const;
    std::uint64_t AllBytes() const;
};

class TrafficCounters {
  public:
    // Writer only: one packet of `length` bytes of IP `version` (6, else 4). A direction outside
    // 0..2 or a protocol that is not counted is ignored.
    void Add(int direction, std::uint8_t protocol, std::uint32_t length, std::uint8_t version = 4) {
        const int p = CountedProtocolIndex(protocol);
        if (p < 0 || direction < 0 || direction >= DirectionClassCount)
            return;
        const int v = IpVersionIndex(version);
        // One writer, so a load and a store suffice: no locked read-modify-write per packet.
        Bump(packets_[v][direction][p], 1);
        Bump(bytes_[v][direction][p], length);
    }
    // Any thread: the counters as they stand (each cell exact, cells read one after another).
    TrafficTotals Snapshot() const;
    // Zeroes every cell; only while nothing adds.
    void Clear();

  private:
    using Cells =
        std::array<std::array<std::array<std::atomic<std::uint64_t>, CountedProtocolCount>,
                              DirectionClassCount>,
                   IpVersionCount>;
    static void Bump(std::atomic<std::uint64_t>& cell, std::uint64_t by) {
        cell.store(cell.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
    }
    Cells packets_{};
    Cells bytes_{};
};

}  // namespace quillon
