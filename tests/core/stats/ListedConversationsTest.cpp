// The conversations of the listed packets take each packet's time from its capture stamp, as the
// capture's own statistics do, so both tables agree to the microsecond.
#include "core/stats/ListedConversations.h"

#include <gtest/gtest.h>

#include "core/store/PacketStore.h"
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

}  // namespace
}  // namespace quillon
