// The statistics' costs without a capture: what one recorded datagram costs the worker, what one
// update of the conversations table costs the window with 100,000 conversations, and what a
// conversation costs in memory. Prints figures; never fails on them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Datagram `i` of `conversations` distinct ones: TCP and UDP between many hosts and ports.
IpHeader Header(std::uint32_t i, PortPair& ports) {
    IpHeader header;
    header.Protocol = (i % 2) == 0 ? ProtocolTcp : ProtocolUdp;
    header.Source = {198, 18, static_cast<std::uint8_t>(i >> 16),
                     static_cast<std::uint8_t>(i >> 8)};
    header.Destination = {198, 19, 0, static_cast<std::uint8_t>(i)};
    header.Direction = PacketDirection::Through;
    header.Length = 60 + (i % 1400);
    ports = {static_cast<std::uint16_t>(1024 + (i % 50000)), 80};
    return header;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t conversations = 100000;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--conversations") == 0 && i + 1 < argc) {
            conversations = static_cast<std::uint32_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: stats-bench [--conversations N] [--runs N]\n");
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
        for (int run = 0; run < runs; ++run) {
            Clock::duration spent{};
            for (int s = 0; s < stretches; ++s) {
                const auto start = Clock::now();
                for (std::uint32_t i = 0; i < stretch; ++i) {
                    PortPair ports;
                    const IpHeader header = Header(i % 1000, ports);
                    stats.Record(header, ports, 1);
                }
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

    TrafficStats stats;
    stats.Begin(TrafficStats::Pace::Live, false);
    std::uint32_t recorded = 0;
    for (std::uint32_t i = 0; i < conversations; ++i) {
        PortPair ports;
        const IpHeader header = Header(i, ports);
        stats.Record(header, ports, 1'700'000'000'000'000 + i);
        // Drained well before the queue fills, as the conversation thread does.
        if (++recorded % (TrafficStats::QueueSlots / 2) == 0)
            stats.Drain();
    }
    stats.Flush();
    stats.Drain();
    const std::vector<Conversation> rows = stats.Conversations(true);

    // One update of the window: the copy of the rows and their sort by a numeric column.
    std::vector<double> update;
    std::vector<double> merged;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        std::vector<Conversation> copy = stats.Conversations(true);
        std::sort(copy.begin(), copy.end(), [](const Conversation& a, const Conversation& b) {
            return ConversationLess(ConversationColumn::BytesAtoB, b, a);
        });
        update.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        std::vector<Conversation> byHosts = stats.Conversations(false);
        std::sort(byHosts.begin(), byHosts.end(), [](const Conversation& a, const Conversation& b) {
            return ConversationLess(ConversationColumn::AddressA, a, b);
        });
        merged.push_back(Ms(Clock::now() - start));
    }
    const double bytesPer =
        static_cast<double>(stats.ConversationMemoryBytes()) / static_cast<double>(rows.size());
    std::printf(
        "conversations=%zu update_ms=%.2f merged_update_ms=%.2f bytes_per_conversation=%.1f "
        "row_size=%zu\n",
        rows.size(), Median(update), Median(merged), bytesPer, sizeof(Conversation));
    stats.End();
    return 0;
}
