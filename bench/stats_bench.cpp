// The statistics' costs without a capture: what one recorded datagram costs the worker, what the
// conversation table costs in memory once a flood of new conversations has filled it to its
// limit, and what preparing one update of the conversations table costs (copied from the table a
// piece at a time, merged over ports or not, sorted) on the thread that does it, away from the
// window. With --ip-versions 46 every other datagram is IPv6. Last, the cost per datagram of
// conversations chosen to collide under an unkeyed hash against as many random ones. Prints
// figures; never fails on them.
//   build/bench/stats-bench [--conversations N] [--limit L] [--runs R] [--ip-versions 4|46]
//                           [--flood N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/FloodKeys.h"
#include "core/stats/ConversationColumns.h"
#include "core/stats/TrafficStats.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool bothVersions = false;

// Datagram `i` of `conversations` distinct ones: TCP and UDP between many hosts and ports; with
// both versions, every odd one is IPv6 (2001:db8::/32).
IpDatagram Datagram(std::uint32_t i) {
    IpDatagram d;
    d.Protocol = (i % 2) == 0 ? ProtocolTcp : ProtocolUdp;
    d.Direction = PacketDirection::Through;
    d.Length = 60 + (i % 1400);
    d.HasPorts = true;
    d.Ports = {static_cast<std::uint16_t>(1024 + (i % 50000)), 80};
    if (bothVersions && (i % 2) == 1) {
        d.Version = 6;
        std::uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0x18};
        bytes[14] = static_cast<std::uint8_t>(i >> 16);
        bytes[15] = static_cast<std::uint8_t>(i >> 8);
        d.Source = IpAddress::V6(bytes);
        bytes[7] = 0x19;
        bytes[14] = static_cast<std::uint8_t>(i >> 24);
        bytes[15] = static_cast<std::uint8_t>(i);
        d.Destination = IpAddress::V6(bytes);
        return d;
    }
    d.Version = 4;
    d.Source = IpAddress::V4(
        {198, 18, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8)});
    d.Destination =
        IpAddress::V4({198, 19, static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i)});
    return d;
}

IpDatagram DatagramOf(const StatsPacket& p) {
    IpDatagram d;
    d.Version = p.Source.Version;
    d.Protocol = p.Protocol;
    d.Direction = static_cast<PacketDirection>(p.Direction);
    d.Length = static_cast<std::uint32_t>(p.Bytes);
    d.HasPorts = true;
    d.Ports = {p.SourcePort, p.DestPort};
    d.Source = p.Source;
    d.Destination = p.Destination;
    return d;
}

// Nanoseconds per datagram of recording `packets`, one conversation each, and moving them into
// the conversation table.
double FloodNs(const std::vector<StatsPacket>& packets) {
    TrafficStats stats;
    stats.SetConversationLimit(packets.size());
    stats.Begin(TrafficStats::Pace::Live, false);
    std::vector<IpDatagram> datagrams;
    datagrams.reserve(packets.size());
    for (const StatsPacket& p : packets)
        datagrams.push_back(DatagramOf(p));
    const auto start = Clock::now();
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        stats.Record(datagrams[i], 1'700'000'000'000'000 + static_cast<std::int64_t>(i));
        if ((i + 1) % (TrafficStats::QueueSlots / 2) == 0)
            stats.Drain();
    }
    stats.Flush();
    stats.Drain();
    const double ns = Ms(Clock::now() - start) * 1e6 / static_cast<double>(datagrams.size());
    stats.End();
    return ns;
}

// Asks for the conversations in `order` and waits until they are ready; how long that took.
double Prepare(TrafficStats& stats, const ConversationOrder& order, std::size_t& rows) {
    const auto start = Clock::now();
    const std::uint64_t serial = stats.RequestConversations(order);
    for (;;) {
        std::unique_ptr<ConversationSnapshot> snapshot = stats.TakeConversations();
        if (snapshot && snapshot->Serial == serial) {
            const double ms = Ms(Clock::now() - start);
            rows = snapshot->Rows.size() + (snapshot->Other ? 1 : 0);
            // Given back as the window gives back the one it stops showing.
            stats.ReturnConversations(std::move(snapshot));
            return ms;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t conversations = 100000;
    std::size_t limit = DefaultTableLimit;
    int runs = 5;
    std::size_t flood = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--conversations") == 0 && i + 1 < argc) {
            conversations = static_cast<std::uint32_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
            limit = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--ip-versions") == 0 && i + 1 < argc) {
            const std::string versions = argv[++i];
            if (versions != "4" && versions != "46") {
                std::fprintf(stderr, "stats-bench: --ip-versions takes 4 or 46\n");
                return 2;
            }
            bothVersions = versions == "46";
        } else if (std::strcmp(argv[i], "--flood") == 0 && i + 1 < argc) {
            flood = static_cast<std::size_t>(std::atol(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: stats-bench [--conversations N] [--limit L] [--runs N] "
                         "[--ip-versions 4|46] [--flood N]\n");
            return 2;
        }
    }

    // The worker's side: Record alone, into a queue with room (drained between the timed
    // stretches, as the conversation thread keeps it).
    {
        TrafficStats stats;
        stats.Begin(TrafficStats::Pace::Live, false);
        const std::uint32_t stretch = TrafficStats::QueueSlots / 2;
        const int stretches = 200;
        std::vector<double> perDatagram;
        // Made ahead: the worker's decoding is capture-bench's to measure, not Record's.
        std::vector<IpDatagram> made;
        for (std::uint32_t i = 0; i < 1000; ++i)
            made.push_back(Datagram(i));
        for (int run = 0; run < runs; ++run) {
            Clock::duration spent{};
            for (int s = 0; s < stretches; ++s) {
                const auto start = Clock::now();
                for (std::uint32_t i = 0; i < stretch; ++i)
                    stats.Record(made[i % 1000], 1);
                spent += Clock::now() - start;
                stats.Flush();
                stats.Drain();
            }
            perDatagram.push_back(Ms(spent) * 1e6 / (double(stretch) * stretches));
        }
        std::printf("record_ns=%.1f lost=%llu\n", Median(perDatagram),
                    static_cast<unsigned long long>(stats.Lost()));
        stats.End();
    }

    // A flood in which every datagram is a conversation of its own.
    TrafficStats stats;
    stats.SetConversationLimit(limit);
    stats.Begin(TrafficStats::Pace::Live, false);
    const auto fillStart = Clock::now();
    for (std::uint32_t i = 0; i < conversations; ++i) {
        stats.Record(Datagram(i), 1'700'000'000'000'000 + i);
        // Drained well before the queue fills, as the conversation thread does.
        if ((i + 1) % (TrafficStats::QueueSlots / 2) == 0)
            stats.Drain();
    }
    stats.Flush();
    stats.Drain();
    const double fillNs = Ms(Clock::now() - fillStart) * 1e6 / std::max(1u, conversations);
    const std::size_t keptRows = stats.Conversations(true).size();
    const bool other = stats.OtherConversations().has_value();
    const double bytesPer = static_cast<double>(stats.ConversationMemoryBytes()) /
                            static_cast<double>(std::max<std::size_t>(1, keptRows));
    std::printf(
        "ip_versions=%s conversations=%u limit=%zu kept=%zu other_row=%d "
        "bytes_per_conversation=%.1f row_size=%zu record_and_drain_ns=%.1f\n",
        bothVersions ? "46" : "4", conversations, stats.ConversationLimit(),
        keptRows + (other ? 1 : 0), other ? 1 : 0, bytesPer, sizeof(Conversation), fillNs);

    // One update of the window, prepared on the statistics' thread: sorted by a numeric column,
    // and merged over ports then sorted by address.
    std::vector<double> prepare;
    std::vector<double> merged;
    std::size_t rows = 0;
    std::size_t mergedRows = 0;
    for (int run = 0; run < runs; ++run) {
        ConversationOrder byBytes;
        byBytes.Column = ConversationColumn::BytesAtoB;
        byBytes.Descending = true;
        prepare.push_back(Prepare(stats, byBytes, rows));
        ConversationOrder byHosts;
        byHosts.SplitPorts = false;
        byHosts.Column = ConversationColumn::AddressA;
        merged.push_back(Prepare(stats, byHosts, mergedRows));
    }
    std::printf("prepare_ms=%.2f merged_prepare_ms=%.2f rows=%zu merged_rows=%zu\n",
                Median(prepare), Median(merged), rows, mergedRows);
    stats.End();
    std::printf("peak_rss_kb=%ld\n", PeakRssKb());

    // Chosen keys: as many conversations colliding under an unkeyed hash as random ones.
    if (flood > 0) {
        const std::vector<StatsPacket> colliding = test::CollidingPackets(flood);
        const std::vector<StatsPacket> random = test::RandomPackets(colliding.size());
        std::vector<double> collidingNs;
        std::vector<double> randomNs;
        for (int run = 0; run < runs; ++run) {
            collidingNs.push_back(FloodNs(colliding));
            randomNs.push_back(FloodNs(random));
        }
        std::printf("flood_conversations=%zu colliding_ns=%.1f random_ns=%.1f ratio=%.2f\n",
                    colliding.size(), Median(collidingNs), Median(randomNs),
                    Median(collidingNs) / Median(randomNs));
    }
    return 0;
}
