// Totals, rates and conversations from a fixed set of datagrams, fed through the worker's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/stats/ConversationColumns.h"
#include "core/stats/TrafficStats.h"
#include "core/util/DateTime.h"

namespace quillon {
namespace {

constexpr Ipv4Octets Host{10, 0, 0, 7};
constexpr Ipv4Octets Peer{10, 0, 0, 5};
constexpr Ipv4Octets Other{10, 0, 0, 9};
constexpr Ipv4Octets Loopback{127, 0, 0, 1};
constexpr std::int64_t Second = 1'000'000;
constexpr std::int64_t Start = 1'700'000'000 * Second;

struct Fixture {
    std::uint8_t Protocol;
    Ipv4Octets Source;
    Ipv4Octets Destination;
    PortPair Ports;
    std::uint32_t Length;
    std::int64_t TimeUs;
};

IpHeader Header(const Fixture& f) {
    IpHeader header;
    header.Protocol = f.Protocol;
    header.Source = f.Source;
    header.Destination = f.Destination;
    header.Length = f.Length;
    header.Direction = f.Source == Host        ? PacketDirection::Out
                       : f.Destination == Host ? PacketDirection::In
                                               : PacketDirection::Through;
    return header;
}

// Both directions, all three classes, ICMP (whose port bytes must be ignored), a second port
// pair between the same hosts, and loopback talking to itself.
const std::vector<Fixture> Datagrams = {
    {ProtocolTcp, Peer, Host, {1025, 80}, 60, Start + 1 * Second},            // In
    {ProtocolTcp, Host, Peer, {80, 1025}, 1500, Start + 2 * Second},          // Out
    {ProtocolUdp, Peer, Other, {53, 5353}, 100, Start + 3 * Second},          // Through
    {ProtocolIcmp, Host, Peer, {7, 8}, 84, Start + 4 * Second},               // Out
    {ProtocolIcmp, Peer, Host, {9, 10}, 84, Start + 5 * Second},              // In
    {ProtocolTcp, Peer, Host, {1026, 80}, 40, Start + 6 * Second},            // In
    {ProtocolUdp, Loopback, Loopback, {6000, 5000}, 30, Start + 7 * Second},  // Through
    {ProtocolUdp, Loopback, Loopback, {5000, 6000}, 20, Start + 8 * Second},  // Through
};

// Records the fixtures as the worker does, the batch's summary handed over at its end.
void Feed(TrafficStats& stats) {
    for (const Fixture& f : Datagrams)
        stats.Record(Header(f), f.Ports, f.TimeUs);
    stats.Flush();
}

const Conversation* Find(const std::vector<Conversation>& rows, Ipv4Octets a, std::uint16_t portA,
                         std::uint8_t protocol) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Conversation& row) {
        return row.AddressA == TrafficStats::Pack(a) && row.PortA == portA &&
               row.Protocol == protocol;
    });
    return it == rows.end() ? nullptr : &*it;
}

TEST(TrafficStats, TotalsByDirectionClassAndProtocol) {
    TrafficStats stats;
    stats.Begin(false);
    Feed(stats);
    const TrafficTotals totals = stats.Totals();
    EXPECT_EQ(totals.PacketsOfDirection(0), 3u);  // In
    EXPECT_EQ(totals.BytesOfDirection(0), 60u + 84 + 40);
    EXPECT_EQ(totals.PacketsOfDirection(1), 2u);  // Out
    EXPECT_EQ(totals.BytesOfDirection(1), 1500u + 84);
    EXPECT_EQ(totals.PacketsOfDirection(2), 3u);  // Through
    EXPECT_EQ(totals.BytesOfDirection(2), 150u);
    EXPECT_EQ(totals.PacketsOfProtocol(CountedProtocolIndex(ProtocolTcp)), 3u);
    EXPECT_EQ(totals.BytesOfProtocol(CountedProtocolIndex(ProtocolTcp)), 1600u);
    EXPECT_EQ(totals.PacketsOfProtocol(CountedProtocolIndex(ProtocolUdp)), 3u);
    EXPECT_EQ(totals.PacketsOfProtocol(CountedProtocolIndex(ProtocolIcmp)), 2u);
    EXPECT_EQ(totals.BytesOfProtocol(CountedProtocolIndex(ProtocolIcmp)), 168u);
    EXPECT_EQ(totals.AllPackets(), Datagrams.size());
    EXPECT_EQ(totals.AllBytes(), 60u + 1500 + 100 + 84 + 84 + 40 + 30 + 20);
    stats.End();
}

TEST(TrafficStats, ConversationsJoinBothDirectionsPerPortPairAndIcmpHasNoPorts) {
    TrafficStats stats;
    stats.Begin(false);
    Feed(stats);
    EXPECT_EQ(stats.Drain(), Datagrams.size());
    const std::vector<Conversation> rows = stats.Conversations(true);
    ASSERT_EQ(rows.size(), 5u);

    const Conversation* web = Find(rows, Peer, 1025, ProtocolTcp);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->AddressB, TrafficStats::Pack(Host));
    EXPECT_EQ(web->PortB, 80);
    EXPECT_EQ(web->PacketsAtoB, 1u);
    EXPECT_EQ(web->BytesAtoB, 60u);
    EXPECT_EQ(web->PacketsBtoA, 1u);
    EXPECT_EQ(web->BytesBtoA, 1500u);
    EXPECT_EQ(web->FirstUs, Start + 1 * Second);
    EXPECT_EQ(web->LastUs, Start + 2 * Second);
    EXPECT_EQ(ConversationCellText(ConversationColumn::Duration, *web), "1.000");

    const Conversation* ping = Find(rows, Peer, 0, ProtocolIcmp);
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->PortB, 0);
    EXPECT_EQ(ping->PacketsAtoB, 1u);
    EXPECT_EQ(ping->PacketsBtoA, 1u);
    EXPECT_EQ(ConversationCellText(ConversationColumn::PortA, *ping), "");
    EXPECT_EQ(ConversationCellText(ConversationColumn::PortB, *ping), "");
    EXPECT_EQ(ConversationCellText(ConversationColumn::Protocol, *ping), "ICMP");
    EXPECT_EQ(ConversationCellText(ConversationColumn::AddressA, *ping), "10.0.0.5");

    // The same address at both ends: the ports tell the ends apart.
    const Conversation* self = Find(rows, Loopback, 5000, ProtocolUdp);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->PortB, 6000);
    EXPECT_EQ(self->PacketsAtoB, 1u);
    EXPECT_EQ(self->BytesAtoB, 20u);
    EXPECT_EQ(self->PacketsBtoA, 1u);
    EXPECT_EQ(self->BytesBtoA, 30u);

    const std::vector<Conversation> merged = stats.Conversations(false);
    ASSERT_EQ(merged.size(), 4u);
    const Conversation* tcp = Find(merged, Peer, 0, ProtocolTcp);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->PacketsAtoB, 2u);
    EXPECT_EQ(tcp->BytesAtoB, 100u);
    EXPECT_EQ(tcp->PacketsBtoA, 1u);
    EXPECT_EQ(tcp->FirstUs, Start + 1 * Second);
    EXPECT_EQ(tcp->LastUs, Start + 6 * Second);
    EXPECT_EQ(ConversationCellText(ConversationColumn::PortA, *tcp), "");
    stats.End();
}

TEST(TrafficStats, RateHistoryHasOneSampleASecondByDirection) {
    TrafficStats stats;
    stats.Begin(false);
    const Fixture in{ProtocolTcp, Peer, Host, {1, 2}, 100, Start};
    const Fixture out{ProtocolUdp, Host, Peer, {1, 2}, 10, Start};
    const Fixture through{ProtocolIcmp, Peer, Other, {}, 1, Start};
    for (int i = 0; i < 3; ++i)
        stats.Record(Header(in), in.Ports, in.TimeUs);
    stats.SampleSecond();
    stats.SampleSecond();  // a quiet second
    stats.Record(Header(out), out.Ports, out.TimeUs);
    stats.Record(Header(out), out.Ports, out.TimeUs);
    stats.Record(Header(through), through.Ports, through.TimeUs);
    stats.End();  // the last, partial second
    const std::vector<RateSample> history = stats.History();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].Packets, (std::array<std::uint64_t, 3>{3, 0, 0}));
    EXPECT_EQ(history[0].Bytes, (std::array<std::uint64_t, 3>{300, 0, 0}));
    EXPECT_EQ(history[1].Packets, (std::array<std::uint64_t, 3>{0, 0, 0}));
    EXPECT_EQ(history[2].Packets, (std::array<std::uint64_t, 3>{0, 2, 1}));
    EXPECT_EQ(history[2].Bytes, (std::array<std::uint64_t, 3>{0, 20, 1}));
    EXPECT_FALSE(stats.Running());
}

TEST(TrafficStats, FullQueueCountsLostPacketsButKeepsTotalsExact) {
    TrafficStats stats;
    stats.Begin(false);
    const Fixture f{ProtocolUdp, Peer, Host, {1, 2}, 10, Start};
    const std::size_t extra = 10;
    // Each at a time of its own, so no two share a summary.
    for (std::size_t i = 0; i < TrafficStats::QueueSlots + extra; ++i)
        stats.Record(Header(f), f.Ports, f.TimeUs + static_cast<std::int64_t>(i));
    stats.Flush();
    EXPECT_EQ(stats.Lost(), extra);
    EXPECT_EQ(stats.Totals().AllPackets(), TrafficStats::QueueSlots + extra);
    EXPECT_EQ(stats.Drain(), TrafficStats::QueueSlots);
    // Room again after draining, across the end of the ring.
    stats.Record(Header(f), f.Ports, f.TimeUs);
    stats.Flush();
    EXPECT_EQ(stats.Drain(), 1u);
    const std::vector<Conversation> rows = stats.Conversations(true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].PacketsAtoB + rows[0].PacketsBtoA, TrafficStats::QueueSlots + 1);
    stats.End();
}

TEST(TrafficStats, ARunOfOneConversationAtOneTimeTravelsAsOneSummary) {
    TrafficStats stats;
    stats.Begin(false);
    const Fixture out{ProtocolTcp, Host, Peer, {80, 1025}, 1500, Start};
    const Fixture in{ProtocolTcp, Peer, Host, {1025, 80}, 40, Start};
    for (int i = 0; i < 3; ++i)
        stats.Record(Header(out), out.Ports, out.TimeUs);
    stats.Record(Header(in), in.Ports, in.TimeUs);
    stats.Record(Header(out), out.Ports, out.TimeUs + Second);  // a later batch
    // The reply ended the run of three, the later batch the reply's; the last is still gathered,
    // and the end hands it over.
    EXPECT_EQ(stats.Drain(), 2u);
    stats.End();
    const std::vector<Conversation> rows = stats.Conversations(true);
    ASSERT_EQ(rows.size(), 1u);
    const Conversation& row = rows[0];  // A is the peer, the lower address
    EXPECT_EQ(row.PacketsAtoB, 1u);
    EXPECT_EQ(row.BytesAtoB, 40u);
    EXPECT_EQ(row.PacketsBtoA, 4u);
    EXPECT_EQ(row.BytesBtoA, 4u * 1500);
    EXPECT_EQ(row.LastUs - row.FirstUs, Second);
}

TEST(TrafficStats, BeginForgetsTheLastCapture) {
    TrafficStats stats;
    stats.Begin(false);
    Feed(stats);
    stats.End();
    const std::uint64_t generation = stats.Generation();
    stats.Begin(false);
    EXPECT_EQ(stats.Generation(), generation + 1);
    EXPECT_EQ(stats.Totals().AllPackets(), 0u);
    EXPECT_TRUE(stats.Conversations(true).empty());
    EXPECT_TRUE(stats.History().empty());
    stats.End();
}

TEST(TrafficStats, ConversationThreadDrainsWhileTheCaptureRuns) {
    TrafficStats stats;
    stats.Begin();
    Feed(stats);
    stats.End();
    EXPECT_EQ(stats.Conversations(true).size(), 5u);
    ASSERT_FALSE(stats.History().empty());
}

TEST(ConversationColumns, SortNumbersByValueAndAddressesByOctets) {
    Conversation low;
    low.AddressA = TrafficStats::Pack({9, 0, 0, 1});
    low.BytesAtoB = 9;
    Conversation high;
    high.AddressA = TrafficStats::Pack({10, 0, 0, 1});
    high.BytesAtoB = 10;
    // As texts "10.0.0.1" < "9.0.0.1" and "10" < "9"; as values the other way round.
    EXPECT_TRUE(ConversationLess(ConversationColumn::AddressA, low, high));
    EXPECT_TRUE(ConversationLess(ConversationColumn::BytesAtoB, low, high));
    EXPECT_FALSE(ConversationLess(ConversationColumn::BytesAtoB, high, low));
    // Equal values fall back to the key, so no two rows tie.
    EXPECT_TRUE(ConversationLess(ConversationColumn::PacketsAtoB, low, high));
    EXPECT_FALSE(ConversationLess(ConversationColumn::PacketsAtoB, high, low));
}

TEST(ConversationColumns, CsvFieldsQuoteOnlyWhatNeedsIt) {
    const struct {
        std::string In, Out;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.In), c.Out) << c.In;
}

TEST(ConversationColumns, RecordTimesAndAddressTextsConvert) {
    // 1970-01-02 00:00 local in a zone one hour ahead of UTC is 23:00 UTC on the first.
    EXPECT_EQ(RecordTimeUs(UnixEpochDays + 1.0, 3600 * Second), 23 * 3600 * Second);
    EXPECT_EQ(PackAddressText("192.168.0.1"), TrafficStats::Pack({192, 168, 0, 1}));
    EXPECT_EQ(PackAddressText("192.168..1"), 0u);
    EXPECT_EQ(PackAddressText(""), 0u);
}

}  // namespace
}  // namespace quillon
