/*
 * Checks NameTable, a bounded map from an IP address to the name last learned for it and its
 * source, and ReverseCache, a bounded store of reverse lookup results. Both drop the entry stored
 * longest ago once full and count what they drop. Helpers build distinct IPv4 addresses from a
 * number and print a found name with its source. A threaded test checks that learning goes on
 * while readers copy the table.
 */
#include "core/names/NameTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/names/ReverseCache.h"

namespace quillon {
namespace {

IpAddress V4(std::uint32_t n) {
    return IpAddress::V4({198, static_cast<std::uint8_t>(18 + (n >> 16 & 1)),
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

std::string NameOf(const NameTable& table, const IpAddress& address) {
    const auto found = table.Find(address);
    // "-" when absent, else name and source text, such as "DNS", "TLS" or "HTTP".
    return found ? found->Name + "/" + NameSourceText(found->Source) : "-";
}

TEST(NameTable, TheLatestNameForAnAddressWins) {
    NameTable table(10);
    // As an IPv6 key these bytes must not collide with V4(1), even though they begin alike.
    std::uint8_t v6[16] = {198, 18, 0, 1};
    table.Learn(V4(1), "lookup.example", NameSource::Dns);
    table.Learn(IpAddress::V6(v6), "six.example", NameSource::Dns);
    table.Learn(V4(1), "tls.example", NameSource::Tls);
    EXPECT_EQ(NameOf(table, V4(1)), "tls.example/TLS");
    EXPECT_EQ(NameOf(table, IpAddress::V6(v6)), "six.example/DNS");
    EXPECT_EQ(NameOf(table, V4(2)), "-");
    EXPECT_EQ(table.Size(), 2u);
}

// With capacity 3, learning 1 to 4 drops 1. Learning 2 again makes it the newest, so learning 5
// drops 3 rather than 2; order follows the latest learn, not the first.
TEST(NameTable, DropsTheNameLearnedLongestAgoBeyondItsCapacity) {
    NameTable table(3);
    for (std::uint32_t n = 1; n <= 4; ++n)
        table.Learn(V4(n), "h" + std::to_string(n) + ".example", NameSource::Dns);
    EXPECT_EQ(table.Size(), 3u);
    EXPECT_EQ(table.Dropped(), 1u);
    EXPECT_EQ(NameOf(table, V4(1)), "-");
    // Learned again, 2 is the newest: 3 goes next.
    table.Learn(V4(2), "h2.example", NameSource::Http);
    table.Learn(V4(5), "h5.example", NameSource::Dns);
    EXPECT_EQ(NameOf(table, V4(2)), "h2.example/HTTP");
    EXPECT_EQ(NameOf(table, V4(3)), "-");
    EXPECT_EQ(table.Dropped(), 2u);

    std::vector<std::string> names;
    for (const LearnedName& entry : table.Snapshot())
        names.push_back(entry.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"h2.example", "h4.example", "h5.example"}));

    // A cleared table starts over: empty, nothing dropped, and bounded as before.
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.Dropped(), 0u);
    EXPECT_EQ(NameOf(table, V4(5)), "-");
    // After Clear, five learns into capacity 3 drop two, counted from zero again.
    for (std::uint32_t n = 10; n < 15; ++n)
        table.Learn(V4(n), "again.example", NameSource::Dns);
    EXPECT_EQ(table.Size(), 3u);
    EXPECT_EQ(table.Dropped(), 2u);
    EXPECT_EQ(NameOf(table, V4(14)), "again.example/DNS");
}

// Learning 60000 addresses into 20000 places drops numbers 0 to 39999, so 39999 is gone and 40000
// is kept. Two readers copy and search the table in a loop all the while. The longest single Learn
// is only printed; no bound is asserted.
TEST(NameTable, ReadersCopyingTheTableDoNotHoldUpLearning) {
    constexpr std::uint32_t Capacity = 20000;
    constexpr std::uint32_t Learned = 60000;
    NameTable table(Capacity);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> snapshots{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto entries = table.Snapshot();
                (void)table.Find(V4(static_cast<std::uint32_t>(entries.size())));
                ++snapshots;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    for (std::uint32_t n = 0; n < Learned; ++n) {
        const Clock::time_point start = Clock::now();
        table.Learn(V4(n), "host.example", NameSource::Dns);
        longest = std::max(longest, Clock::now() - start);
    }
    EXPECT_EQ(table.Size(), Capacity);
    EXPECT_EQ(table.Dropped(), Learned - Capacity);
    EXPECT_EQ(NameOf(table, V4(Learned - Capacity - 1)), "-");
    EXPECT_EQ(NameOf(table, V4(Learned - Capacity)), "host.example/DNS");
    // Cleared under the readers' eyes (the entries freed on a thread of their own), the table
    // learns on at once.
    table.Clear();
    table.Learn(V4(1), "next.example", NameSource::Http);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(NameOf(table, V4(Learned - 1)), "-");
    // The readers stop only after Clear and the next Learn, so both ran alongside their snapshots.
    done = true;
    for (auto& reader : readers)
        reader.join();
    std::printf("learned=%u snapshots=%zu longest_learn_us=%lld\n", Learned, snapshots.load(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
}

// With capacity 2, storing 1 again makes it the newest, so storing 3 drops 2. NoName and Failed
// results are kept like names. Every entry gets the same time point one hour ahead.
TEST(ReverseCache, KeepsAtMostItsCapacityOldestStoredDroppedFirst) {
    using Clock = ReverseCache::Clock;
    const Clock::time_point later = Clock::now() + std::chrono::hours(1);
    ReverseCache cache(2);
    cache.Store(V4(1), {ReverseState::Named, "one.example", later});
    cache.Store(V4(2), {ReverseState::NoName, "", later});
    cache.Store(V4(1), {ReverseState::Named, "uno.example", later});  // 1 is the newest now
    cache.Store(V4(3), {ReverseState::Failed, "", later});
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Dropped(), 1u);
    EXPECT_EQ(cache.Find(V4(2)), nullptr);
    ASSERT_NE(cache.Find(V4(1)), nullptr);
    EXPECT_EQ(cache.Find(V4(1))->Name, "uno.example");
    EXPECT_EQ(cache.Find(V4(3))->State, ReverseState::Failed);
}

}  // namespace
}  // namespace quillon
