// The conversations of the listed packets take each packet's time from its capture stamp, as the
// capture's own statistics do, so both tables agree to the microsecond.
#include "core/stats/ListedConversations.h"

#include <gtest/gtest.h>

#include "core/store/PacketStore.h"
#include "tests/core/datagram/Ipv6Fixtures.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;

TEST(ListedConversations, FirstAndLastComeFromTheRecordsStamps) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    const auto udp = MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 53));
    // Local times 2 ms away from the stamps: what a time taken apart from the stamp looks like.
    constexpr std::int64_t FirstUs = 1797163640512300;
    ASSERT_TRUE(testing::RecordDatagram(store, udp, {198, 18, 0, 1}, 45000.5, FirstUs));
    ASSERT_TRUE(testing::RecordDatagram(store, udp, {198, 18, 0, 1}, 45000.6, FirstUs + 700));
    ListedConversations listed;
    const ConversationTable& table = listed.Update(store, FilterSettings{}, true, 1, 100);
    ASSERT_EQ(table.Rows().size(), 1u);
    EXPECT_EQ(table.Rows()[0].FirstUs, FirstUs);
    EXPECT_EQ(table.Rows()[0].LastUs, FirstUs + 700);
}

// IPv6 records keep no address texts: their ends are read from their bytes, and the list's filter
// rules (an IPv4 Direct IP address never names an IPv6 packet) decide which of them count.
TEST(ListedConversations, Ipv6RecordsCountUnderTheirOwnAddresses) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    const auto icmp6 = test::Datagram6(ProtocolIcmpv6, test::IcmpEcho(8));
    const ByteView view(icmp6.data(), icmp6.size());
    const IpDatagram decoded = DecodeIpDatagram(view, {}, Ipv6AddressSet());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(store.RecordMemoryPacket(view, decoded, {}, {}, 45000.5, 1797163640512300));
    const auto udp = MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 53));
    ASSERT_TRUE(testing::RecordDatagram(store, udp, {198, 18, 0, 1}, 45000.5, 1797163640512400));

    ListedConversations listed;
    const ConversationTable& all = listed.Update(store, FilterSettings{}, true, 1, 100);
    ASSERT_EQ(all.Rows().size(), 2u);
    EXPECT_EQ(IpAddressText(all.Rows()[0].AddressA), "2001:db8::1");
    EXPECT_EQ(IpAddressText(all.Rows()[0].AddressB), "2001:db8::2");
    EXPECT_EQ(all.Rows()[0].Protocol, ProtocolIcmpv6);
    EXPECT_EQ(all.Rows()[0].PacketsAtoB, 2u);

    FilterSettings direct;
    direct.AddressMode = AddressFilterMode::DirectIp;
    direct.Direction = FilterDirection::InputOutput;
    direct.IpText = "198.18.0.2";
    const ConversationTable& v4 = listed.Update(store, direct, true, 1, 100);
    ASSERT_EQ(v4.Rows().size(), 1u);
    EXPECT_FALSE(v4.Rows()[0].AddressA.IsV6());
}

}  // namespace
}  // namespace quillon
