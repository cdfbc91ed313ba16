#include "core/store/PreparedMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace quillon {
namespace {

// Pages of [at, at + bytes) of `memory` that have memory behind them now.
std::size_t ResidentPages(const PreparedMemory& memory, std::size_t at, std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    if (mincore(memory.data() + at, bytes, resident.data()) != 0) {
        return 0;
    }
    std::size_t count = 0;
    for (const unsigned char flags : resident) {
        count += flags & 1;
    }
    return count;
}

TEST(PreparedMemory, ThePreparedPartHasItsPagesBeforeAnyTouchAndTheRestWaits) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    PreparedMemory memory = PreparedMemory::Map(64 * MiB, 8 * MiB);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory.size(), 64 * MiB);
    EXPECT_EQ(ResidentPages(memory, 0, 8 * MiB), 8 * MiB / page);
    // A huge page may reach past the prepared part, never this far.
    EXPECT_EQ(ResidentPages(memory, 32 * MiB, 32 * MiB), 0u);
    EXPECT_EQ(memory.data()[0], 0);
    EXPECT_EQ(memory.data()[8 * MiB - 1], 0);
    memory.data()[64 * MiB - 1] = 7;  // the unprepared rest is ordinary memory
    EXPECT_EQ(memory.data()[64 * MiB - 1], 7);

    PreparedMemory moved = std::move(memory);
    EXPECT_FALSE(memory);
    EXPECT_EQ(moved.data()[64 * MiB - 1], 7);
    moved.reset();
    EXPECT_FALSE(moved);
    EXPECT_FALSE(PreparedMemory::Map(0, 0));
}

}  // namespace
}  // namespace quillon
