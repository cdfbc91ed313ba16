/*
 * Compares all six fields, keeps each number in its range for the machine's memory, and turns the
 * settings into the store's limits and the file rotation.
 */
#include "core/settings/CaptureLimitSettings.h"

#include <algorithm>

namespace quillon {

bool CaptureLimitSettings::operator==(const CaptureLimitSettings& other) const {
    return UpToGb == other.UpToGb && MemoryGb == other.MemoryGb && KeepNewest == other.KeepNewest &&
           RotateMb == other.RotateMb && RotateMinutes == other.RotateMinutes &&
           RotateFiles == other.RotateFiles;
}

CaptureLimitSettings Clamped(CaptureLimitSettings settings, std::int64_t physicalBytes) {
    // Below one available GB, "Up to N GB" is turned off, though MemoryGb is still clamped and
    // kept.
    if (MaxMemoryGb(physicalBytes) < 1)
        settings.UpToGb = false;
    settings.MemoryGb = ClampMemoryGb(settings.MemoryGb, physicalBytes);
    settings.RotateMb = std::clamp(settings.RotateMb, 0, MaxRotateMb);
    settings.RotateMinutes = std::clamp(settings.RotateMinutes, 0, MaxRotateMinutes);
    settings.RotateFiles = std::clamp(settings.RotateFiles, 0, MaxRotateFiles);
    return settings;
}

CaptureLimits StoreLimits(const CaptureLimitSettings& settings) {
    CaptureLimits limits;
    // The 64-bit cast comes before the multiply, so 4 GB gives 4 * BytesPerGb without 32-bit
    // overflow; with UpToGb off the limit is 0.
    limits.MemoryBytes = settings.UpToGb ? std::int64_t{settings.MemoryGb} * BytesPerGb : 0;
    limits.KeepNewest = settings.KeepNewest;
    return limits;
}

FileRotation Rotation(const CaptureLimitSettings& settings) {
    FileRotation rotation;
    // Zeros pass through unchanged and mean no rotation by size, by time or by file count.
    rotation.EveryMb = settings.RotateMb;
    rotation.EveryMinutes = settings.RotateMinutes;
    rotation.KeepFiles = settings.RotateFiles;
    return rotation;
}

}  // namespace quillon
