/*
 * Sums the counter grid. TrafficCounters holds one atomic cell per IP version, direction class and
 * protocol. Snapshot folds the versions into a TrafficTotals, and the TrafficTotals helpers add up
 * its rows or columns.
 */
#include "core/stats/TrafficCounters.h"

namespace quillon {

// direction is a direction class code, 0..2, used unchecked as an index; the sum runs over the
// three counted protocols.
std::uint64_t TrafficTotals::PacketsOfDirection(int direction) const {
    std::uint64_t sum = 0;
    for (std::uint64_t cell : Packets[direction])
        sum += cell;
    return sum;
}

std::uint64_t TrafficTotals::BytesOfDirection(int direction) const {
    std::uint64_t sum = 0;
    for (std::uint64_t cell : Bytes[direction])
        sum += cell;
    return sum;
}

// protocol is a CountedProtocolIndex, 0..2, not an IP protocol number: PacketsOfProtocol(0) is
// TCP, not 6.
std::uint64_t TrafficTotals::PacketsOfProtocol(int protocol) const {
    std::uint64_t sum = 0;
    for (const auto& row : Packets)
        sum += row[protocol];
    return sum;
}

std::uint64_t TrafficTotals::BytesOfProtocol(int protocol) const {
    std::uint64_t sum = 0;
    for (const auto& row : Bytes)
        sum += row[protocol];
    return sum;
}

std::uint64_t TrafficTotals::AllPackets() const {
    std::uint64_t sum = 0;
    for (int d = 0; d < DirectionClassCount; ++d)
        sum += PacketsOfDirection(d);
    return sum;
}

std::uint64_t TrafficTotals::AllBytes() const {
    std::uint64_t sum = 0;
    for (int d = 0; d < DirectionClassCount; ++d)
        sum += BytesOfDirection(d);
    return sum;
}

// Each cell is added twice: into its direction and protocol with both versions together, and into
// its version's total. Example: one outgoing IPv6 TCP packet of 100 bytes adds 1 and 100 to
// Packets[1][0], Bytes[1][0], VersionPackets[1] and VersionBytes[1].
TrafficTotals TrafficCounters::Snapshot() const {
    TrafficTotals totals;
    for (int v = 0; v < IpVersionCount; ++v) {
        for (int d = 0; d < DirectionClassCount; ++d) {
            for (int p = 0; p < CountedProtocolCount; ++p) {
                const std::uint64_t packets = packets_[v][d][p].load(std::memory_order_relaxed);
                const std::uint64_t bytes = bytes_[v][d][p].load(std::memory_order_relaxed);
                totals.Packets[d][p] += packets;
                totals.Bytes[d][p] += bytes;
                totals.VersionPackets[v] += packets;
                totals.VersionBytes[v] += bytes;
            }
        }
    }
    return totals;
}

void TrafficCounters::Clear() {
    for (auto& version : packets_)
        for (auto& row : version)
            for (auto& cell : row)
                cell.store(0, std::memory_order_relaxed);
    for (auto& version : bytes_)
        for (auto& row : version)
            for (auto& cell : row)
                cell.store(0, std::memory_order_relaxed);
}

}  // namespace quillon
