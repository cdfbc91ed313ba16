#pragma once
// How much a capture to memory may hold, and what happens when it is full.

#include <cstdint>

namespace quillon {

struct CaptureLimits {
    // Bytes for the packets and their records together. 0 keeps the capture memory of the
    // options (1 to 256 MB of packet bytes) and the table of 655,352 packets.
    std::int64_t MemoryBytes = 0;
    // At a limit the oldest packets leave memory and the capture goes on, instead of stopping.
    bool KeepNewest = false;

    bool operator==(const CaptureLimits& other) const {
        return MemoryBytes == other.MemoryBytes && KeepNewest == other.KeepNewest;
    }
    bool operator!=(const CaptureLimits& other) const { return !(*this == other); }
};

inline constexpr std::int64_t BytesPerGb = std::int64_t{1} << 30;
// Packet numbers are 32-bit: the highest any capture reaches.
inline constexpr std::int32_t HighestPacketNumber = 2147483647;

// The physical memory of the machine in bytes; 0 when the system does not say.
std::int64_t PhysicalMemoryBytes();
// The most "Up to N GB" may be: three quarters of `physicalBytes` in whole GB, 0 when that is
// less than one.
std::int32_t MaxMemoryGb(std::int64_t physicalBytes = PhysicalMemoryBytes());
// `gb` brought into 1..MaxMemoryGb() (1 when the machine has less).
std::int32_t ClampMemoryGb(std::int64_t gb, std::int64_t physicalBytes = PhysicalMemoryBytes());
// The highest packet number a capture under `limits` can give: the table's last slot, or the
// highest 32-bit number once there are more packets than the table holds or packets leave.
std::int32_t HighestNumberUnder(const CaptureLimits& limits);

}  // namespace quillon
