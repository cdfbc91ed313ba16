/*
 * Tests SplitStampUs, which splits a microsecond stamp into seconds rounded toward minus infinity
 * and a remainder in 0..999,999. For example -1 gives -1 second and 999,999 µs. The minimum gives
 * floor(-9,223,372,036,854.775808) = -9,223,372,036,855 seconds, leaving 224,192 µs.
 */
#include "core/util/StampSplit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quillon {
namespace {

TEST(SplitStampUs, RoundsTheSecondsDownSoTheMicrosecondsNeverGoNegative) {
    struct Case {
        const char* what;
        std::int64_t stampUs;
        std::int64_t seconds;
        std::int64_t micros;
    };
    const Case cases[] = {
        {"the epoch", 0, 0, 0},
        {"one microsecond after it", 1, 0, 1},
        {"the last microsecond of a second", 1700000000999999, 1700000000, 999999},
        {"a whole second", 1700000001000000, 1700000001, 0},
        {"one microsecond before the epoch", -1, -1, 999999},
        {"a whole second before it", -1000000, -1, 0},
        {"a second and a microsecond before it", -1000001, -2, 999999},
        {"the earliest stamp", std::numeric_limits<std::int64_t>::min(), -9223372036855, 224192},
        {"the latest stamp", std::numeric_limits<std::int64_t>::max(), 9223372036854, 775807},
    };
    // Both extremes of int64_t are included, so the split must not overflow at either end.
    for (const Case& c : cases) {
        const StampSplit split = SplitStampUs(c.stampUs);
        EXPECT_EQ(split.Seconds, c.seconds) << c.what;
        EXPECT_EQ(split.Micros, c.micros) << c.what;
    }
}

}  // namespace
}  // namespace quillon
