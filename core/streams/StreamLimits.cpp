/*
 * Clamps stream limits into range and reads them from whole-MiB text.
 */
#include "core/streams/StreamLimits.h"

#include <algorithm>

namespace quillon {

StreamLimits BoundedStreamLimits(StreamLimits limits) {
    // A 0 limit becomes 64 KiB; an 8 GiB per-stream limit becomes 4 GiB.
    limits.StreamBytes = std::clamp<std::uint64_t>(limits.StreamBytes, 64ull << 10, 4ull << 30);
    limits.TotalBytes = std::clamp<std::uint64_t>(limits.TotalBytes, 64ull << 10, 16ull << 30);
    return limits;
}

namespace {

// `text` as whole MiB in bytes, or `fallback`.
std::uint64_t MegabytesOr(const std::string& text, std::uint64_t fallback) {
    // Nine digits at most keeps the shift by 20 from overflowing: 999999999 MiB is still below
    // 2^64 bytes. "0" passes and is lifted to 64 KiB by the clamp.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    return std::stoull(text) << 20;
}

}  // namespace

StreamLimits StreamLimitsFromText(const std::string& streamMb, const std::string& totalMb) {
    StreamLimits limits;
    limits.StreamBytes = MegabytesOr(streamMb, limits.StreamBytes);
    limits.TotalBytes = MegabytesOr(totalMb, limits.TotalBytes);
    return BoundedStreamLimits(limits);
}

}  // namespace quillon
