#include "core/util/DateTime.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>

namespace quillon {

namespace {

constexpr double SecondsPerDay = 86'400.0;

// Offset of local time from UTC, in seconds, at the Unix second `t`.
long ZoneOffsetAt(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}

double DaysFromUnixTime(std::int64_t unixSeconds, long offsetSeconds, std::int64_t nanoseconds) {
    return UnixEpochDays + static_cast<double>(unixSeconds + offsetSeconds) / SecondsPerDay +
           static_cast<double>(nanoseconds) / (SecondsPerDay * 1e9);
}

struct SplitTime {
    std::int64_t Seconds;      // whole Unix seconds, rounded down
    std::int64_t Nanoseconds;  // 0 .. 999,999,999 past them
};

SplitTime Split(std::chrono::system_clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    std::int64_t seconds = ns.count() / 1'000'000'000;
    std::int64_t rest = ns.count() % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return {seconds, rest};
}

// The zone offset only changes on whole seconds (in practice on whole quarter hours), so the
// offset found for one second serves every stamp in it. Second and offset share one atomic word,
// so a reader never pairs the offset of one second with another second: the high bits hold the
// Unix second, the low 20 bits the offset biased to be non-negative (offsets lie within a day).
constexpr int OffsetBits = 20;
constexpr std::int64_t OffsetBias = std::int64_t{1} << (OffsetBits - 1);
constexpr std::uint64_t OffsetMask = (std::uint64_t{1} << OffsetBits) - 1;
constexpr std::uint64_t NoCachedSecond = ~std::uint64_t{0};

std::atomic<std::uint64_t> cachedZone{NoCachedSecond};

long CachedZoneOffset(std::int64_t unixSeconds) {
    const std::uint64_t key = static_cast<std::uint64_t>(unixSeconds) << OffsetBits;
    const std::uint64_t cached = cachedZone.load(std::memory_order_relaxed);
    if (cached != NoCachedSecond && (cached & ~OffsetMask) == key) {
        return static_cast<long>(static_cast<std::int64_t>(cached & OffsetMask) - OffsetBias);
    }
    const long offset = ZoneOffsetAt(static_cast<std::time_t>(unixSeconds));
    if (offset > -OffsetBias && offset < OffsetBias) {
        cachedZone.store(key | static_cast<std::uint64_t>(offset + OffsetBias),
                         std::memory_order_relaxed);
    }
    return offset;
}

// A replaced clock is rare and slow to call; the flag keeps the common path free of the lock.
std::atomic<bool> testClockSet{false};
std::mutex testClockMutex;
DateTimeClock testClock;

}  // namespace

double LocalDateTime(std::chrono::system_clock::time_point when) {
    const SplitTime t = Split(when);
    return DaysFromUnixTime(t.Seconds, ZoneOffsetAt(static_cast<std::time_t>(t.Seconds)),
                            t.Nanoseconds);
}

double LocalDateTimeNow() {
    const SplitTime t = Split(std::chrono::system_clock::now());
    return DaysFromUnixTime(t.Seconds, CachedZoneOffset(t.Seconds), t.Nanoseconds);
}

void SetDateTimeClockForTesting(DateTimeClock clock) {
    std::lock_guard<std::mutex> lock(testClockMutex);
    testClock = std::move(clock);
    // Tests that switch the zone also switch the clock; a fresh lookup keeps a stale offset out.
    cachedZone.store(NoCachedSecond, std::memory_order_relaxed);
    testClockSet.store(static_cast<bool>(testClock), std::memory_order_release);
}

double CurrentDateTime() {
    if (testClockSet.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(testClockMutex);
        if (testClock) {
            return testClock();
        }
    }
    return LocalDateTimeNow();
}

}  // namespace quillon
