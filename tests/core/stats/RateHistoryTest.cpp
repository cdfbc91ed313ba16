// The rate history: seconds in any order, buckets that widen instead of growing past their
// limit, and nothing counted lost on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/stats/RateHistory.h"

namespace quillon {
namespace {

std::vector<std::uint64_t> InPackets(const RateHistory& history) {
    std::vector<std::uint64_t> packets;
    for (const RateSample& bucket : history.Buckets())
        packets.push_back(bucket.Packets[0]);
    return packets;
}

std::uint64_t AllPackets(const RateHistory& history) {
    std::uint64_t sum = 0;
    for (const RateSample& bucket : history.Buckets())
        for (const std::uint64_t packets : bucket.Packets)
            sum += packets;
    return sum;
}

TEST(RateHistory, SecondsOutsideTheBucketsWidenThemAndEarlierSecondsComeFirst) {
    RateHistory history(4);
    const struct {
        std::int64_t Second;
        std::int64_t Width;
        std::int64_t First;
        std::vector<std::uint64_t> Buckets;
    } steps[] = {
        {10, 1, 10, {1}},          {11, 1, 10, {1, 1}},
        {13, 1, 10, {1, 1, 0, 1}},  // a quiet second in between
        {14, 2, 10, {2, 1, 1}},     // a fifth bucket: pairs of seconds instead
        {5, 4, 4, {1, 2, 2}},       // earlier than the first: 4-7, 8-11, 12-15
        {-3, 8, -8, {1, 1, 4}},     // -4 .. 15 would take five buckets of four
    };
    for (const auto& step : steps) {
        history.Add(step.Second, 0, 1, 10);
        EXPECT_EQ(history.Width(), step.Width) << "second " << step.Second;
        EXPECT_EQ(history.FirstSecond(), step.First) << "second " << step.Second;
        EXPECT_EQ(InPackets(history), step.Buckets) << "second " << step.Second;
    }
    EXPECT_EQ(AllPackets(history), 6u);
}

TEST(RateHistory, StampsYearsApartStayWithinTheLimitAndLoseNothing) {
    RateHistory history(64);
    const std::int64_t seconds[] = {0, -9'000'000'000'000, 1, 9'000'000'000'000, 1'700'000'000};
    for (const std::int64_t second : seconds)
        history.Add(second, 2, 1, 100);
    history.Add(42, 7, 1, 100);  // no such direction class: ignored
    EXPECT_LE(history.Buckets().size(), 64u);
    EXPECT_EQ(AllPackets(history), std::size(seconds));
    history.Clear();
    EXPECT_TRUE(history.Empty());
    EXPECT_EQ(history.Width(), 1);
}

}  // namespace
}  // namespace quillon
