// Conversations chosen to collide under an unkeyed hash cost the keyed table no more look-ups
// than random ones: counted in slots passed over, not in time.
#include <gtest/gtest.h>

#include "bench/FloodKeys.h"
#include "core/stats/ConversationTable.h"

namespace quillon {
namespace {

std::uint64_t CollisionsOf(const std::vector<StatsPacket>& packets) {
    ConversationTable table(true, packets.size());
    for (const StatsPacket& packet : packets)
        table.Add(packet);
    EXPECT_EQ(table.Size(), packets.size());
    return table.Collisions();
}

TEST(ConversationFlood, CollidingKeysCostNoMoreLookUpsThanRandomOnes) {
    constexpr std::size_t Count = 20000;
    const std::vector<StatsPacket> colliding = test::CollidingPackets(Count);
    ASSERT_EQ(colliding.size(), Count);
    const std::uint64_t flooded = CollisionsOf(colliding);
    const std::uint64_t random = CollisionsOf(test::RandomPackets(Count));
    // Under the unkeyed hash every key passed over all those before it: Count^2 / 2 slots.
    EXPECT_LT(flooded, 3 * Count);
    EXPECT_LT(flooded, 2 * random + Count / 10) << "random " << random;
}

}  // namespace
}  // namespace quillon
