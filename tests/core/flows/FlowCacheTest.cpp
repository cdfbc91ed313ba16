// The flow cache: one record per one-way flow of either IP version, ended by idle time, active
// time, FIN or RST, the end of the capture or a full cache, with the counts and times of its
// packets.
#include "core/flows/FlowCache.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/flows/FlowDatagrams.h"

namespace quillon {
namespace {

using namespace flowtest;

// Times are in microseconds, and every test time is T0 plus an offset.
constexpr std::int64_t Second = 1'000'000;
constexpr std::int64_t T0 = 1'700'000'000 * Second;

// Keeps each ended record in the order the cache hands it over, so the tests can index records by
// the order in which they ended.
struct Collected : FlowSink {
    std::vector<FlowRecord> Flows;
    void TakeFlow(const FlowRecord& flow) override { Flows.push_back(flow); }
};

struct Cache {
    // Flows takes a reference to Sink, and this is sound because Sink is declared first and so is
    // constructed before Flows.
    explicit Cache(FlowCacheLimits limits = {}) : Flows(limits, Sink) {}
    // Decodes the bytes the same way the worker does and passes both the decoded datagram and the
    // raw bytes. The tests expect true when a packet starts a new flow and false when it joins one
    // that is already cached.
    bool Add(const Bytes& bytes, std::int64_t timeUs) {
        return Flows.Add(Decode(bytes), ByteView(bytes.data(), bytes.size()), timeUs);
    }
    Collected Sink;
    FlowCache Flows;
};

// The payloads of 30 and 60 keep the two directions apart by size: 20 + 8 + 30 = 58 bytes from A
// to B and 88 bytes from B to A.
const Bytes UdpAB = Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, 40000, 53, 0, 30));
const Bytes UdpBA = Ipv4("198.18.0.2", "198.18.0.1", 17, Transport(17, 53, 40000, 0, 60));

TEST(FlowCache, CountsEachDirectionAsAFlowOfItsOwn) {
    Cache cache;
    EXPECT_TRUE(cache.Add(UdpAB, T0 + 100));
    EXPECT_TRUE(cache.Add(UdpBA, T0 + 2000));
    // This is the same five-tuple as the first packet, so it joins that flow and Add returns
    // false.
    EXPECT_FALSE(cache.Add(UdpAB, T0 + 9000));
    cache.Flows.EndAll();
    ASSERT_EQ(cache.Sink.Flows.size(), 2u);
    // Oldest last packet first: B to A went quiet before A to B.
    const FlowRecord& answer = cache.Sink.Flows[0];
    const FlowRecord& ask = cache.Sink.Flows[1];
    EXPECT_EQ(answer.Key.SourcePort, 53);
    EXPECT_EQ(answer.Packets, 1u);
    EXPECT_EQ(answer.Bytes, 20u + 8 + 60);
    EXPECT_EQ(ask.Key.SourcePort, 40000);
    EXPECT_EQ(ask.Key.DestPort, 53);
    EXPECT_EQ(ask.Key.Protocol, 17);
    EXPECT_EQ(ask.Packets, 2u);
    EXPECT_EQ(ask.Bytes, 2u * (20 + 8 + 30));
    EXPECT_EQ(ask.FirstUs, T0 + 100);
    EXPECT_EQ(ask.LastUs, T0 + 9000);
    EXPECT_EQ(ask.Reason, FlowEndReason::ForcedEnd);
    // EndAll reports every flow and also empties the cache.
    EXPECT_EQ(cache.Flows.Size(), 0u);
}

TEST(FlowCache, KeysIcmpByTypeAndCodeAndIpv6ByItsAddresses) {
    Cache cache;
    cache.Add(Ipv4("198.18.0.1", "198.18.0.2", 1, Transport(1, 8, 0, 0, 56)), T0);
    cache.Add(Ipv4("198.18.0.1", "198.18.0.2", 1, Transport(1, 8, 0, 0, 56)), T0 + 1);
    cache.Add(Ipv4("198.18.0.1", "198.18.0.2", 1, Transport(1, 3, 3, 0, 28)), T0 + 2);
    cache.Add(Ipv6("2001:db8::1", "2001:db8::2", 58, Transport(58, 128, 0, 0, 16)), T0 + 3);
    cache.Add(Ipv6("2001:db8::1", "2001:db8::3", 58, Transport(58, 128, 0, 0, 16)), T0 + 4);
    cache.Flows.EndAll();
    ASSERT_EQ(cache.Sink.Flows.size(), 4u);
    // The type goes in the high byte and the code in the low byte, so echo type 8 code 0 is
    // 0x0800. The two identical echoes share this record, while type 3 code 3 (0x0303) gets its
    // own.
    EXPECT_EQ(cache.Sink.Flows[0].Key.IcmpTypeCode, 0x0800);
    EXPECT_EQ(cache.Sink.Flows[0].Packets, 2u);
    EXPECT_EQ(cache.Sink.Flows[1].Key.IcmpTypeCode, 0x0303);
    EXPECT_TRUE(cache.Sink.Flows[2].Key.IsV6());
    // ICMPv6 type 128 with code 0 packs to 0x8000.
    EXPECT_EQ(cache.Sink.Flows[2].Key.IcmpTypeCode, 0x8000);
    // The 40-byte IPv6 header plus the 8-byte ICMPv6 header plus 16 bytes of payload.
    EXPECT_EQ(cache.Sink.Flows[2].Bytes, 40u + 8 + 16);
    EXPECT_NE(cache.Sink.Flows[2].Key.Destination, cache.Sink.Flows[3].Key.Destination);
}

TEST(FlowCache, IdleAndActiveTimeoutsEndRecordsAndTheFlowGoesOn) {
    FlowCacheLimits limits;
    limits.IdleUs = 15 * Second;
    limits.ActiveUs = 60 * Second;
    Cache cache(limits);
    // A packet every 10 s for 130 s: never idle, reported at 60 s and 120 s.
    for (int i = 0; i <= 13; ++i)
        cache.Add(UdpAB, T0 + i * 10 * Second);
    // The last packet came at 130 s, so this call is one microsecond before it has been idle for
    // 15 s. Only the records for 0 to 50 s and 60 to 110 s have ended, both cut by the 60 s active
    // time.
    cache.Flows.Expire(T0 + 130 * Second + 15 * Second - 1);
    ASSERT_EQ(cache.Sink.Flows.size(), 2u);
    EXPECT_EQ(cache.Sink.Flows[0].Reason, FlowEndReason::ActiveTimeout);
    EXPECT_EQ(cache.Sink.Flows[0].Packets, 6u);
    EXPECT_EQ(cache.Sink.Flows[0].LastUs, T0 + 50 * Second);
    EXPECT_EQ(cache.Sink.Flows[1].FirstUs, T0 + 60 * Second);
    // At exactly 15 s after 130 s the flow counts as idle, and the record holding the packets at
    // 120 and 130 s ends.
    cache.Flows.Expire(T0 + 145 * Second);
    ASSERT_EQ(cache.Sink.Flows.size(), 3u);
    EXPECT_EQ(cache.Sink.Flows[2].Reason, FlowEndReason::IdleTimeout);
    EXPECT_EQ(cache.Sink.Flows[2].Packets, 2u);
    // A file's packets come all at once: a gap beyond the idle time also splits the flow.
    cache.Add(UdpBA, T0);
    // This packet comes 20 s after the previous one of this flow, more than the 15 s idle time.
    // Add itself ends the earlier record, with no Expire call needed.
    cache.Add(UdpBA, T0 + 20 * Second);
    ASSERT_EQ(cache.Sink.Flows.size(), 4u);
    EXPECT_EQ(cache.Sink.Flows[3].Reason, FlowEndReason::IdleTimeout);
}

TEST(FlowCache, FinOrRstEndsTheFlowAfterItsLastPacketsAndASynStartsANewOne) {
    auto tcp = [](std::uint8_t flags) {
        return Ipv4("198.18.0.1", "198.18.0.2", 6, Transport(6, 40001, 80, flags, 0));
    };
    Cache cache;
    cache.Add(tcp(0x02), T0);
    cache.Add(tcp(0x11), T0 + 10);  // FIN
    cache.Add(tcp(0x10), T0 + 20);  // the last ACK joins the flow
    // After a FIN the flow is held for one second past its last packet so that closing packets can
    // still join it. One microsecond short of that second, nothing is reported.
    cache.Flows.Expire(T0 + 20 + Second - 1);
    EXPECT_TRUE(cache.Sink.Flows.empty());
    cache.Flows.Expire(T0 + 20 + Second);
    ASSERT_EQ(cache.Sink.Flows.size(), 1u);
    EXPECT_EQ(cache.Sink.Flows[0].Reason, FlowEndReason::EndOfFlow);
    EXPECT_EQ(cache.Sink.Flows[0].Packets, 3u);
    // Flags from all packets are ORed together: 0x02 | 0x11 | 0x10 = 0x13.
    EXPECT_EQ(cache.Sink.Flows[0].TcpFlags, 0x13);
    // A reset, then the same ports again at once: two records.
    cache.Add(tcp(0x04), T0 + 5 * Second);
    // The RST record is reported at once, with no Expire call, and the SYN starts a new flow, so
    // Add returns true.
    EXPECT_TRUE(cache.Add(tcp(0x02), T0 + 5 * Second + 1));
    ASSERT_EQ(cache.Sink.Flows.size(), 2u);
    EXPECT_EQ(cache.Sink.Flows[1].TcpFlags, 0x04);
    cache.Flows.EndAll();
    EXPECT_EQ(cache.Sink.Flows[2].Reason, FlowEndReason::ForcedEnd);
}

TEST(FlowCache, AFullCacheForcesOutTheFlowIdleLongestAndCountsIt) {
    FlowCacheLimits limits;
    limits.MaxFlows = 3;
    Cache cache(limits);
    for (std::uint16_t port = 1; port <= 3; ++port)
        cache.Add(Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, port, 9, 0, 0)), T0 + port);
    // Port 1 gets a second packet, so port 2, last seen at T0 + 2, is now the flow that has been
    // idle longest.
    cache.Add(Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, 1, 9, 0, 0)), T0 + 4);
    // A fourth flow arrives in a cache limited to three. Port 2's record ends as LackOfResources,
    // and the size stays at 3.
    cache.Add(Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, 4, 9, 0, 0)), T0 + 5);
    EXPECT_EQ(cache.Flows.Size(), 3u);
    ASSERT_EQ(cache.Sink.Flows.size(), 1u);
    EXPECT_EQ(cache.Sink.Flows[0].Key.SourcePort, 2);
    EXPECT_EQ(cache.Sink.Flows[0].Reason, FlowEndReason::LackOfResources);
    EXPECT_EQ(cache.Flows.Counters().ForcedOut, 1u);
    EXPECT_EQ(cache.Flows.Counters().Peak, 3u);
}

TEST(FlowCache, ManyFlowsComeOutWhole) {
    // The index grows and entries leave in any order: every packet is in exactly one record.
    FlowCacheLimits limits;
    limits.MaxFlows = 5000;
    Cache cache(limits);
    std::uint64_t packets = 0;
    for (int round = 0; round < 3; ++round) {
        // Round 0 uses every port from 1 to 8000, round 1 every second port and round 2 every
        // third. That gives 8000 + 4000 + 2667 packets, and the number of distinct flows exceeds
        // the 5000 limit, so forced endings happen too.
        for (std::uint16_t port = 1; port <= 8000; port += 1 + round) {
            cache.Add(Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, port, 9, 0, 0)),
                      T0 + round * Second + port);
            ++packets;
        }
        // Expiring in the middle of the stream removes entries scattered through the index, not
        // only the oldest ones.
        cache.Flows.Expire(T0 + round * Second + 15 * Second + 4000);
    }
    cache.Flows.EndAll();
    std::uint64_t counted = 0;
    for (const FlowRecord& flow : cache.Sink.Flows)
        counted += flow.Packets;
    EXPECT_EQ(counted, packets);
    // Each record the cache ends reaches the sink exactly once.
    EXPECT_EQ(cache.Flows.Counters().Ended, cache.Sink.Flows.size());
    EXPECT_EQ(cache.Flows.Size(), 0u);
}

TEST(FlowCache, ACutHeaderCountsTheLengthItClaimsAndNoByteBeyondWhatArrived) {
    Bytes cut = Ipv4("198.18.0.1", "198.18.0.2", 6, Transport(6, 1, 2, 0x02, 1400));
    // 20 IPv4 bytes plus 10 TCP bytes. The flags are at TCP offset 13, which is past the cut.
    cut.resize(30);  // a snap length inside the TCP header: no flags byte
    Cache cache;
    cache.Add(cut, T0);
    cache.Flows.EndAll();
    ASSERT_EQ(cache.Sink.Flows.size(), 1u);
    // The count comes from the 1440 that the IPv4 total-length field claims, not from the 30 bytes
    // that were captured.
    EXPECT_EQ(cache.Sink.Flows[0].Bytes, 20u + 20 + 1400);
    EXPECT_EQ(cache.Sink.Flows[0].TcpFlags, 0);
}

}  // namespace
}  // namespace quillon
