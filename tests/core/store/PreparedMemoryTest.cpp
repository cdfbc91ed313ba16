#include "core/store/PreparedMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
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

// Kilobytes of transparent huge pages in the mapping that holds `at`, from /proc/self/smaps; -1
// when it is not found.
long HugePageKb(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= address && address < to;
        } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            return std::stol(line.substr(14));
        }
    }
    return -1;
}

bool HugePagesOnAdvice() {
    std::string modes;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), modes);
    return modes.find("[always]") != std::string::npos ||
           modes.find("[madvise]") != std::string::npos;
}

// A virtual machine charges the first touch of each small page; the memory the worker fills comes
// in large pages where the system has them, backed ahead by Back, in both kinds of mapping.
TEST(PreparedMemory, BothKindsStartOnAHugePageBoundaryAndAreBackedWithHugePages) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    PreparedMemory whole = PreparedMemory::Map(33 * MiB, 8 * MiB);
    PreparedMemory steps = PreparedMemory::MapForSteps(33 * MiB);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(steps);
    for (const PreparedMemory* memory : {&whole, &steps}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory->data()) % (2 * MiB), 0u);
        EXPECT_EQ(memory->size(), 33 * MiB);
    }
    ASSERT_TRUE(steps.Back(0, 8 * MiB));
    EXPECT_EQ(ResidentPages(steps, 0, 8 * MiB),
              8 * MiB / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    // The last, partial huge page and the bytes beyond the block's end are its own to touch.
    steps.data()[33 * MiB - 1] = 1;
    whole.data()[33 * MiB - 1] = 1;
    if (!HugePagesOnAdvice()) {
        GTEST_SKIP() << "no transparent huge pages on this system";
    }
    EXPECT_GE(HugePageKb(steps.data()), 8 * 1024);
    EXPECT_GE(HugePageKb(whole.data()), 8 * 1024);
}

}  // namespace
}  // namespace quillon
