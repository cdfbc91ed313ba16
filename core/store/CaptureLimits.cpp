/*
 * Asks the system for the machine's physical memory and derives the memory-limit choices from it,
 * and picks the highest packet number a capture can reach under its limits.
 */
#include "core/store/CaptureLimits.h"

#include <unistd.h>

#include <algorithm>

namespace quillon {

namespace {
// The table of the options' limits (PacketStore::TableSlots).
constexpr std::int32_t TableSlots = 655352;
}  // namespace

std::int64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::int64_t>(pages) * pageSize;
}

std::int32_t MaxMemoryGb(std::int64_t physicalBytes) {
    if (physicalBytes <= 0) {
        return 0;
    }
    // Dividing by 4 before multiplying by 3 keeps the product in range. For example, 16 GiB gives
    // 12 GiB, so 12. One GiB gives 805306368 bytes, which is below one GB, so 0.
    const std::int64_t gb = physicalBytes / 4 * 3 / BytesPerGb;
    return static_cast<std::int32_t>(std::min<std::int64_t>(gb, HighestPacketNumber));
}

std::int32_t ClampMemoryGb(std::int64_t gb, std::int64_t physicalBytes) {
    // The floor of 1 keeps the range non-empty when the machine has under a GB or reports nothing.
    const std::int64_t most = std::max<std::int64_t>(1, MaxMemoryGb(physicalBytes));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(gb, 1, most));
}

std::int32_t HighestNumberUnder(const CaptureLimits& limits) {
    // Only the default memory without KeepNewest keeps the fixed table; any other limit can number
    // up to the 32-bit maximum.
    return limits.MemoryBytes == 0 && !limits.KeepNewest ? TableSlots : HighestPacketNumber;
}

}  // namespace quillon
