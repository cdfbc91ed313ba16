#pragma once
// The choices of Options > "Capture limits", kept in quillon.ini: how much a capture to memory
// may hold and whether it then keeps the newest packets, and how a pcap capture to a file rotates
// its files.

#include <cstdint>

#include "core/files/FileRotation.h"
#include "core/store/CaptureLimits.h"

namespace quillon {

struct CaptureLimitSettings {
    // "Up to N GB" for packets and their records, with up to 2^31 - 1 packets; otherwise the
    // capture memory of the Filter options (1 to 256 MB) and the table of 655,352 packets.
    bool UpToGb = false;
    std::int32_t MemoryGb = 1;  // N, kept while the other choice holds
    bool KeepNewest = false;
    std::int32_t RotateMb = 0;       // 0: no new file by size
    std::int32_t RotateMinutes = 0;  // 0: no new file by time
    std::int32_t RotateFiles = 0;    // 0: every file kept

    bool operator==(const CaptureLimitSettings& other) const;
    bool operator!=(const CaptureLimitSettings& other) const { return !(*this == other); }
};

// `settings` with every number in its range: MemoryGb 1..MaxMemoryGb(physicalBytes) (and "Up to
// N GB" off where the machine has less than that first GB to give), the rotation's figures
// 0..their most.
CaptureLimitSettings Clamped(CaptureLimitSettings settings,
                             std::int64_t physicalBytes = PhysicalMemoryBytes());
// The store's limits for `settings`.
CaptureLimits StoreLimits(const CaptureLimitSettings& settings);
// The rotation of a pcap capture to a file for `settings` (inactive when neither size nor time
// is given).
FileRotation Rotation(const CaptureLimitSettings& settings);

}  // namespace quillon
