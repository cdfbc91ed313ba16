// Totals, rates and conversations from a fixed set of datagrams, fed through the worker's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/stats/ConversationColumns.h"
#include "core/stats/TrafficStats.h"
#include "core/util/DateTime.h"

namespace quillon {
namespace {

// Host decides each fixture's direction in Header. Peer, Other and Loopback are compared against
// it and against each other by address order.
constexpr Ipv4Octets Host{10, 0, 0, 7};
constexpr Ipv4Octets Peer{10, 0, 0, 5};
constexpr Ipv4Octets Other{10, 0, 0, 9};
constexpr Ipv4Octets Loopback{127, 0, 0, 1};
// Times are in microseconds. Start is an arbitrary base that all fixture times are offset from.
constexpr std::int64_t Second = 1'000'000;
constexpr std::int64_t Start = 1'700'000'000 * Second;

// Fields of one datagram as the tests feed it: protocol, both addresses, the port pair, the length
// in bytes and a time stamp in microseconds.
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
    // A datagram is Out when it comes from Host, In when it goes to Host, and Through otherwise.
    // Loopback talking to itself is therefore Through.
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
    // Without this Flush the last gathered summary would stay with the recorder, and the totals
    // and conversations would miss it.
    stats.Flush();
}

const Conversation* Find(const std::vector<Conversation>& rows, Ipv4Octets a, std::uint16_t portA,
                         std::uint8_t protocol) {
    // Matches on the A end only (address, port and protocol), so the caller must know which end
    // sorts as A. Returns null when no row matches.
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Conversation& row) {
        return row.AddressA == IpAddress::V4(a) && row.PortA == portA && row.Protocol == protocol;
    });
    return it == rows.end() ? nullptr : &*it;
}

TEST(TrafficStats, TotalsByDirectionClassAndProtocol) {
    TrafficStats stats;
    stats.Begin(TrafficStats::Pace::Live, false);
    Feed(stats);
    const TrafficTotals totals = stats.Totals();
    // Direction indexes are 0 In, 1 Out, 2 Through. Through bytes are 100 + 30 + 20 = 150, TCP
    // bytes 60 + 1500 + 40 = 1600, and ICMP bytes 2 × 84 = 168.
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
    stats.Begin(TrafficStats::Pace::Live, false);
    Feed(stats);
    // Drain returns the number of summaries taken. Every fixture has a time of its own, so each of
    // the 8 travels alone.
    EXPECT_EQ(stats.Drain(), Datagrams.size());
    const std::vector<Conversation> rows = stats.Conversations(true);
    // Five rows: TCP 1025↔80, TCP 1026→80, UDP Peer→Other, the ICMP exchange, and loopback UDP.
    ASSERT_EQ(rows.size(), 5u);

    const Conversation* web = Find(rows, Peer, 1025, ProtocolTcp);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->AddressB, IpAddress::V4(Host));
    EXPECT_EQ(web->PortB, 80);
    EXPECT_EQ(web->PacketsAtoB, 1u);
    EXPECT_EQ(web->BytesAtoB, 60u);
    EXPECT_EQ(web->PacketsBtoA, 1u);
    EXPECT_EQ(web->BytesBtoA, 1500u);
    EXPECT_EQ(web->FirstUs, Start + 1 * Second);
    EXPECT_EQ(web->LastUs, Start + 2 * Second);
    EXPECT_EQ(ConversationCellText(ConversationColumn::Duration, *web), "1.000");

    // Fixture ports 7/8 and 9/10 are dropped for ICMP. Request and reply meet in one row with port
    // 0, shown as empty cells.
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

    // Without ports the two TCP port pairs join: 4 rows. A to B becomes 2 packets of 60 + 40 = 100
    // bytes, spanning 1 s to 6 s, and the port cells stay empty.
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
    stats.Begin(TrafficStats::Pace::Live, false);
    // In, Out and Through in that order, so each sample's arrays show which slot a direction
    // fills.
    const Fixture in{ProtocolTcp, Peer, Host, {1, 2}, 100, Start};
    const Fixture out{ProtocolUdp, Host, Peer, {1, 2}, 10, Start};
    const Fixture through{ProtocolIcmp, Peer, Other, {}, 1, Start};
    for (int i = 0; i < 3; ++i)
        stats.Record(Header(in), in.Ports, in.TimeUs);
    // Each SampleSecond closes one sample. The second call, with nothing recorded, yields an
    // all-zero sample.
    stats.SampleSecond();
    stats.SampleSecond();  // a quiet second
    stats.Record(Header(out), out.Ports, out.TimeUs);
    stats.Record(Header(out), out.Ports, out.TimeUs);
    stats.Record(Header(through), through.Ports, through.TimeUs);
    // End closes the partial second as a third sample: 2 Out of 10 bytes each and 1 Through of 1
    // byte. Afterwards the statistics no longer report running.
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
    stats.Begin(TrafficStats::Pace::Live, false);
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
    // After draining, the next summary fits again, wrapping past the end of the ring. The
    // conversation then holds QueueSlots + 1 packets, because lost summaries never reach it.
    EXPECT_EQ(stats.Drain(), 1u);
    const std::vector<Conversation> rows = stats.Conversations(true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].PacketsAtoB + rows[0].PacketsBtoA, TrafficStats::QueueSlots + 1);
    stats.End();
}

TEST(TrafficStats, ARunOfOneConversationAtOneTimeTravelsAsOneSummary) {
    TrafficStats stats;
    stats.Begin(TrafficStats::Pace::Live, false);
    const Fixture out{ProtocolTcp, Host, Peer, {80, 1025}, 1500, Start};
    const Fixture in{ProtocolTcp, Peer, Host, {1025, 80}, 40, Start};
    for (int i = 0; i < 3; ++i)
        stats.Record(Header(out), out.Ports, out.TimeUs);
    stats.Record(Header(in), in.Ports, in.TimeUs);
    // Three identical Out datagrams at one time form one run. The reply breaks it, handing over
    // summary one, and the later Out ends the reply's run as summary two.
    stats.Record(Header(out), out.Ports, out.TimeUs + Second);  // a later batch
    // The reply ended the run of three, the later batch the reply's; the last is still gathered,
    // and the end hands it over.
    EXPECT_EQ(stats.Drain(), 2u);
    stats.End();
    const std::vector<Conversation> rows = stats.Conversations(true);
    ASSERT_EQ(rows.size(), 1u);
    // The row still counts all five packets: B to A 4 × 1500 bytes, A to B one 40-byte reply, over
    // a span of one second.
    const Conversation& row = rows[0];  // A is the peer, the lower address
    EXPECT_EQ(row.PacketsAtoB, 1u);
    EXPECT_EQ(row.BytesAtoB, 40u);
    EXPECT_EQ(row.PacketsBtoA, 4u);
    EXPECT_EQ(row.BytesBtoA, 4u * 1500);
    EXPECT_EQ(row.LastUs - row.FirstUs, Second);
}

TEST(TrafficStats, BeginForgetsTheLastCapture) {
    TrafficStats stats;
    stats.Begin(TrafficStats::Pace::Live, false);
    Feed(stats);
    stats.End();
    // Each Begin raises the generation by one and clears the totals, conversations and rate
    // history of the previous capture.
    const std::uint64_t generation = stats.Generation();
    stats.Begin(TrafficStats::Pace::Live, false);
    EXPECT_EQ(stats.Generation(), generation + 1);
    EXPECT_EQ(stats.Totals().AllPackets(), 0u);
    EXPECT_TRUE(stats.Conversations(true).empty());
    EXPECT_TRUE(stats.History().empty());
    stats.End();
}

TEST(TrafficStats, ConversationThreadDrainsWhileTheCaptureRuns) {
    TrafficStats stats;
    // With Begin's default arguments no test call drains. The fed datagrams still reach the
    // conversations and the history once End returns.
    stats.Begin();
    Feed(stats);
    stats.End();
    EXPECT_EQ(stats.Conversations(true).size(), 5u);
    ASSERT_FALSE(stats.History().empty());
}

// Sums both directions of every row, for comparing against totals.
std::uint64_t PacketsIn(const std::vector<Conversation>& rows) {
    std::uint64_t packets = 0;
    for (const Conversation& row : rows)
        packets += row.PacketsAtoB + row.PacketsBtoA;
    return packets;
}

// UDP from 198.18.x.y to the host, one conversation per `i`.
Fixture Distinct(std::uint32_t i, std::int64_t timeUs) {
    // The address takes the high and low bytes of i as 198.18.hi.lo, and the source port is 1024 +
    // i % 60000. Each i below 65536 therefore gives a conversation of its own.
    return {ProtocolUdp, {198, 18, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
            Host,        {static_cast<std::uint16_t>(1024 + i % 60000), 53},
            100,         timeUs};
}

TEST(TrafficStats, ConversationsBeyondTheLimitGoToOneOtherRowAndTheTotalsStayExact) {
    TrafficStats stats;
    stats.SetConversationLimit(3);
    stats.Begin(TrafficStats::Pace::Live, false);
    // Three conversations fill the table; two more and a reply to one of them overflow; the
    // first keeps counting afterwards.
    for (std::uint32_t i = 0; i < 5; ++i) {
        const Fixture f = Distinct(i, Start + i);
        stats.Record(Header(f), f.Ports, f.TimeUs);
    }
    const Fixture reply{ProtocolUdp, Host, {198, 18, 0, 4}, {53, 1028}, 40, Start + 9};
    stats.Record(Header(reply), reply.Ports, reply.TimeUs);
    const Fixture again = Distinct(0, Start + 10);
    stats.Record(Header(again), again.Ports, again.TimeUs);
    stats.End();

    const std::vector<Conversation> rows = stats.Conversations(true);
    ASSERT_EQ(rows.size(), 3u);
    // The host is end A: the lower address.
    EXPECT_EQ(rows[0].AddressB, IpAddress::V4({198, 18, 0, 0}));
    EXPECT_EQ(rows[0].PacketsBtoA, 2u);
    const std::optional<Conversation> other = stats.OtherConversations();
    ASSERT_TRUE(other.has_value());
    // Each datagram counts from its lower end to its higher, as in any row.
    EXPECT_EQ(other->PacketsBtoA, 2u);
    EXPECT_EQ(other->PacketsAtoB, 1u);
    EXPECT_EQ(other->BytesAtoB, 40u);
    EXPECT_EQ(other->FirstUs, Start + 3);
    EXPECT_EQ(other->LastUs, Start + 9);
    // 4 packets in rows plus 3 in the other row equal the 7 recorded.
    EXPECT_EQ(PacketsIn(rows) + other->PacketsAtoB + other->PacketsBtoA,
              stats.Totals().AllPackets());
    // Merged over ports the kept rows stay apart from the other conversations.
    EXPECT_EQ(PacketsIn(stats.Conversations(false)), 4u);

    // The limit holds for the next capture too, which starts without other conversations.
    stats.Begin(TrafficStats::Pace::Live, false);
    // The next Begin starts without an other row, but the limit set before stays.
    EXPECT_FALSE(stats.OtherConversations().has_value());
    EXPECT_EQ(stats.ConversationLimit(), 3u);
    stats.End();
}

TEST(TrafficStats, AFloodOfNewConversationsCostsNoMoreMemoryThanTheLimit) {
    constexpr std::size_t Limit = 10000;
    TrafficStats stats;
    stats.SetConversationLimit(Limit);
    stats.Begin(TrafficStats::Pace::Live, false);
    for (std::uint32_t i = 0; i < 3 * Limit; ++i) {
        const Fixture f{ProtocolTcp,
                        {198, 18, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                        {198, 19, 0, 1},
                        {static_cast<std::uint16_t>(i), 80},
                        60,
                        Start + i};
        stats.Record(Header(f), f.Ports, f.TimeUs);
        // Draining every thousand records moves summaries into the table while the flood goes on.
        if (i % 1000 == 0)
            stats.Drain();
    }
    stats.End();
    EXPECT_EQ(stats.Conversations(true).size(), Limit);
    EXPECT_EQ(stats.OtherConversations()->PacketsAtoB, 2 * Limit);
    // Rows and index together, reserved room included.
    EXPECT_LE(stats.ConversationMemoryBytes(), 128 * Limit);
}

TEST(TrafficStats, AFileWaitsForRoomSoEveryDatagramReachesTheConversations) {
    for (const bool withThread : {false, true}) {
        TrafficStats stats;
        // At File pace, recording waits for queue room instead of dropping. It is tried both with
        // and without a conversation thread, and neither may lose a datagram.
        stats.Begin(TrafficStats::Pace::File, withThread);
        const std::uint32_t datagrams = 3 * TrafficStats::QueueSlots;
        // Each at a time of its own and most in a conversation of their own, faster than any
        // drain: a live capture loses most of them.
        for (std::uint32_t i = 0; i < datagrams; ++i) {
            // i % 50000 makes the conversations repeat after 50000, so exactly that many rows
            // appear.
            const Fixture f = Distinct(i % 50000, Start + i);
            stats.Record(Header(f), f.Ports, f.TimeUs);
        }
        stats.End();
        EXPECT_EQ(stats.Lost(), 0u) << "thread " << withThread;
        EXPECT_EQ(PacketsIn(stats.Conversations(true)), datagrams) << "thread " << withThread;
        EXPECT_EQ(stats.Conversations(true).size(), 50000u);
    }
}

TEST(TrafficStats, AFilesRatesFollowItsOwnStampsOverItsWholeSpan) {
    TrafficStats stats;
    stats.Begin(TrafficStats::Pace::File, false);
    // Two minutes of stamps read in an instant: two datagrams a second in, one out every tenth
    // second, none in seconds 50 to 59, and the first second's out datagram stored last.
    for (int second = 0; second < 120; ++second) {
        if (second >= 50 && second < 60)
            continue;
        const Fixture in{ProtocolTcp, Peer, Host, {1025, 80}, 60, Start + second * Second};
        stats.Record(Header(in), in.Ports, in.TimeUs);
        stats.Record(Header(in), in.Ports, in.TimeUs + 1);
        // second > 0 leaves second 0 without an Out datagram of its own. The late datagram at half
        // a second supplies it below.
        if (second % 10 == 0 && second > 0) {
            const Fixture out{ProtocolTcp, Host, Peer, {80, 1025}, 1500, Start + second * Second};
            stats.Record(Header(out), out.Ports, out.TimeUs);
        }
    }
    const Fixture late{ProtocolTcp, Host, Peer, {80, 1025}, 1500, Start + Second / 2};
    stats.Record(Header(late), late.Ports, late.TimeUs);
    stats.End();
    std::int64_t width = 0;
    const std::vector<RateSample> history = stats.History(&width);
    EXPECT_EQ(width, 1);
    ASSERT_EQ(history.size(), 120u);
    // Second 0 holds two In datagrams of 60 bytes (120 bytes) and the late Out of 1500 bytes,
    // though the late one was recorded last.
    EXPECT_EQ(history[0].Packets, (std::array<std::uint64_t, 3>{2, 1, 0}));
    EXPECT_EQ(history[0].Bytes, (std::array<std::uint64_t, 3>{120, 1500, 0}));
    EXPECT_EQ(history[55].Packets, (std::array<std::uint64_t, 3>{0, 0, 0}));
    EXPECT_EQ(history[119].Packets, (std::array<std::uint64_t, 3>{2, 0, 0}));
    // Second 110 is a tenth second, so it has one Out besides its two In datagrams; second 119 has
    // only the two In.
    EXPECT_EQ(history[110].Packets, (std::array<std::uint64_t, 3>{2, 1, 0}));
}

// Takes the snapshot answering `serial`, waiting for the thread that prepares it.
std::unique_ptr<ConversationSnapshot> WaitForSnapshot(TrafficStats& stats, std::uint64_t serial) {
    // Polls every 2 ms for up to 10 s. Snapshots answering an earlier request are dropped, and on
    // timeout it returns null.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<ConversationSnapshot> snapshot = stats.TakeConversations();
        if (snapshot && snapshot->Serial == serial)
            return snapshot;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

TEST(TrafficStats, PreparedConversationsComeSortedOrMergedWithTheOtherRowApart) {
    TrafficStats stats;
    stats.SetConversationLimit(4);
    // A limit of 4 against Feed's five conversations: the loopback pair, recorded last, finds the
    // table full.
    stats.Begin(TrafficStats::Pace::Live, false);
    Feed(stats);
    stats.Drain();

    ConversationOrder byBytes;
    byBytes.Column = ConversationColumn::BytesAtoB;
    byBytes.Descending = true;
    std::unique_ptr<ConversationSnapshot> split =
        WaitForSnapshot(stats, stats.RequestConversations(byBytes));
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->Rows.size(), 4u);
    EXPECT_EQ(split->Limit, 4u);
    // The rows come sorted by bytes A to B, descending.
    for (std::size_t i = 1; i < split->Rows.size(); ++i)
        EXPECT_GE(split->Rows[i - 1].BytesAtoB, split->Rows[i].BytesAtoB);
    // The fifth conversation, the loopback one, came when the table was full.
    ASSERT_TRUE(split->Other.has_value());
    // The other row holds the two loopback datagrams.
    EXPECT_EQ(split->Other->PacketsAtoB + split->Other->PacketsBtoA, 2u);

    ConversationOrder merged;
    merged.SplitPorts = false;
    std::unique_ptr<ConversationSnapshot> hosts =
        WaitForSnapshot(stats, stats.RequestConversations(merged));
    ASSERT_NE(hosts, nullptr);
    // Eight datagrams minus the two in the other row leave six in the merged rows.
    EXPECT_EQ(hosts->Rows.size(), 3u);  // the two TCP port pairs are one row
    EXPECT_EQ(PacketsIn(hosts->Rows), 6u);

    // Rows gathered elsewhere are sorted as they are.
    ConversationSnapshot given;
    // The given rows are reversed and carry a limit of 7. Sorting must restore the merged order,
    // and the limit comes back as given.
    given.Rows = {hosts->Rows.rbegin(), hosts->Rows.rend()};
    given.Limit = 7;
    std::unique_ptr<ConversationSnapshot> sorted =
        WaitForSnapshot(stats, stats.RequestConversations(merged, std::move(given)));
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(sorted->Limit, 7u);
    ASSERT_EQ(sorted->Rows.size(), hosts->Rows.size());
    for (std::size_t i = 0; i < sorted->Rows.size(); ++i)
        EXPECT_TRUE(sorted->Rows[i].SameKey(hosts->Rows[i])) << i;
    stats.End();
}

TEST(TrafficStats, ConversationsArePreparedWhileTheCaptureRuns) {
    TrafficStats stats;
    stats.Begin(TrafficStats::Pace::Live);
    // Records 200000 datagrams over 40000 conversations, flushing every 512, while the main thread
    // sends 20 requests. Only the last serial is awaited.
    std::thread worker([&stats] {
        for (std::uint32_t i = 0; i < 200000; ++i) {
            const Fixture f = Distinct(i % 40000, Start + i);
            stats.Record(Header(f), f.Ports, f.TimeUs);
            if (i % 512 == 0)
                stats.Flush();
        }
        stats.Flush();
    });
    std::uint64_t serial = 0;
    for (int i = 0; i < 20; ++i)
        serial = stats.RequestConversations({});
    worker.join();
    std::unique_ptr<ConversationSnapshot> snapshot = WaitForSnapshot(stats, serial);
    ASSERT_NE(snapshot, nullptr);
    // Rows cannot exceed the 40000 distinct conversations. The default order sorts by the First
    // column.
    EXPECT_LE(snapshot->Rows.size(), 40000u);
    EXPECT_TRUE(std::is_sorted(snapshot->Rows.begin(), snapshot->Rows.end(),
                               [](const Conversation& a, const Conversation& b) {
                                   return ConversationLess(ConversationColumn::First, a, b);
                               }));
    stats.End();
}

TEST(ConversationColumns, SortNumbersByValueAndAddressesByOctets) {
    Conversation low;
    low.AddressA = IpAddress::V4({9, 0, 0, 1});
    low.BytesAtoB = 9;
    Conversation high;
    high.AddressA = IpAddress::V4({10, 0, 0, 1});
    high.BytesAtoB = 10;
    // As texts "10.0.0.1" < "9.0.0.1" and "10" < "9"; as values the other way round.
    EXPECT_TRUE(ConversationLess(ConversationColumn::AddressA, low, high));
    EXPECT_TRUE(ConversationLess(ConversationColumn::BytesAtoB, low, high));
    EXPECT_FALSE(ConversationLess(ConversationColumn::BytesAtoB, high, low));
    // Equal values fall back to the key, so no two rows tie.
    EXPECT_TRUE(ConversationLess(ConversationColumn::PacketsAtoB, low, high));
    EXPECT_FALSE(ConversationLess(ConversationColumn::PacketsAtoB, high, low));
}

TEST(ConversationColumns, CountsAreGroupedOnScreenAndPlainInFiles) {
    Conversation row;
    row.PacketsAtoB = 1234567;
    row.BytesBtoA = 28000;
    row.FirstUs = Start;
    row.LastUs = Start + 3723 * Second + 456000;
    // Counts get thousands separators. 3723 s plus 456000 µs shows as seconds with three decimals,
    // "3,723.456"; Plain drops the separators.
    EXPECT_EQ(ConversationCellText(ConversationColumn::PacketsAtoB, row), "1,234,567");
    EXPECT_EQ(ConversationCellText(ConversationColumn::BytesBtoA, row), "28,000");
    EXPECT_EQ(ConversationCellText(ConversationColumn::Duration, row), "3,723.456");
    EXPECT_EQ(ConversationCellText(ConversationColumn::BytesBtoA, row, CountStyle::Plain), "28000");
    EXPECT_EQ(ConversationCellText(ConversationColumn::Duration, row, CountStyle::Plain),
              "3723.456");
    // The row of other conversations names itself and has no ends.
    row.AddressA = IpAddress::V4(Peer);
    // In the other row the A address cell carries the row's name, the address B and protocol cells
    // stay empty, and counts are shown as usual.
    EXPECT_EQ(OtherConversationsCellText(ConversationColumn::AddressA, row), "Other conversations");
    EXPECT_EQ(OtherConversationsCellText(ConversationColumn::AddressB, row), "");
    EXPECT_EQ(OtherConversationsCellText(ConversationColumn::Protocol, row), "");
    EXPECT_EQ(OtherConversationsCellText(ConversationColumn::PacketsAtoB, row), "1,234,567");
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
    // Fields are quoted only when they hold a comma, a quote or a line break, with inner quotes
    // doubled; an empty field stays empty.
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.In), c.Out) << c.In;
}

TEST(ConversationColumns, RecordTimesAndAddressTextsConvert) {
    // 1970-01-02 00:00 local in a zone one hour ahead of UTC is 23:00 UTC on the first.
    EXPECT_EQ(RecordTimeUs(UnixEpochDays + 1.0, 3600 * Second), 23 * 3600 * Second);
    EXPECT_EQ(Ipv4AddressOfText("192.168.0.1"), IpAddress::V4({192, 168, 0, 1}));
    // A malformed or empty text yields a default IpAddress.
    EXPECT_EQ(Ipv4AddressOfText("192.168..1"), IpAddress{});
    EXPECT_EQ(Ipv4AddressOfText(""), IpAddress{});
}

}  // namespace
}  // namespace quillon
