/*
 * Checks that LocalDateTime turns a system_clock time into a fractional day count in the zone
 * named by TZ, where the Unix epoch is UnixEpochDays, and that it uses the offset in force at that
 * moment. It also checks that CurrentDateTime follows the system clock until a test clock replaces
 * it. ZoneScope sets TZ for one block and restores it afterwards, so a zone never leaks into later
 * tests.
 */
#include "core/util/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace quillon {
namespace {

using std::chrono::system_clock;

// Sets TZ for one test and puts the previous zone back afterwards.
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        // The old value is copied into a string because a later setenv can invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        setenv("TZ", zone, 1);
        // tzset makes the C library read TZ again; without it, the previous zone could still be
        // used.
        tzset();
    }
    ~ZoneScope() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// One millisecond as a fraction of a day, which is 86,400,000 ms.
constexpr double Millisecond = 1.0 / 86'400'000.0;

system_clock::time_point FromUnixMs(std::int64_t ms) {
    return system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(LocalDateTime, CountsDaysFrom1899InTheLocalZone) {
    {
        ZoneScope utc("UTC0");
        EXPECT_DOUBLE_EQ(LocalDateTime(FromUnixMs(0)), UnixEpochDays);
        // 86,400,000 + 43,200,000 + 7 ms is 1.5 days plus 7 ms. The tolerance is a hundredth of a
        // millisecond.
        EXPECT_NEAR(LocalDateTime(FromUnixMs(86'400'000 + 43'200'000 + 7)),
                    UnixEpochDays + 1.5 + 7 * Millisecond, Millisecond / 100);
        // One millisecond before the epoch lands just below UnixEpochDays, so negative times are
        // counted too.
        EXPECT_NEAR(LocalDateTime(FromUnixMs(-1)), UnixEpochDays - Millisecond, Millisecond / 100);
    }
    {
        ZoneScope tokyo("JST-9");
        // JST-9 is 9 hours ahead of UTC, and 9/24 = 0.375 of a day.
        EXPECT_DOUBLE_EQ(LocalDateTime(FromUnixMs(0)), UnixEpochDays + 0.375);
    }
}

TEST(LocalDateTime, TakesTheOffsetInForceAtThatMoment) {
    ZoneScope berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2024-01-15 12:00 UTC is winter time (+1), 2024-07-15 12:00 UTC summer time (+2).
    const std::int64_t winter = 1'705'320'000'000;
    const std::int64_t summer = 1'721'044'800'000;
    // The expected value is ms/86,400,000 days since the epoch, plus UnixEpochDays, plus the
    // offset hours divided by 24.
    EXPECT_NEAR(LocalDateTime(FromUnixMs(winter)), winter / 86'400'000.0 + UnixEpochDays + 1 / 24.0,
                Millisecond / 100);
    EXPECT_NEAR(LocalDateTime(FromUnixMs(summer)), summer / 86'400'000.0 + UnixEpochDays + 2 / 24.0,
                Millisecond / 100);
}

TEST(CurrentDateTime, FollowsTheSystemClockUnlessReplaced) {
    const double before = LocalDateTime(system_clock::now());
    const double now = CurrentDateTime();
    const double after = LocalDateTime(system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    // The replacement clock returns a fixed value, and passing an empty function restores the
    // system clock.
    SetDateTimeClockForTesting([] { return 45000.25; });
    EXPECT_EQ(CurrentDateTime(), 45000.25);
    SetDateTimeClockForTesting({});
    const double restored = CurrentDateTime();
    EXPECT_GE(restored, after);
    EXPECT_LE(restored, LocalDateTime(system_clock::now()));
}

}  // namespace
}  // namespace quillon
