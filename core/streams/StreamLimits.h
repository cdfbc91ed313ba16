#pragma once
// How much memory putting streams back together may take. Bytes beyond a limit are not kept but
// counted, and the stream then says how many it left out.

#include <cstdint>
#include <string>

namespace quillon {

struct StreamLimits {
    // Bytes one stream may hold: the bytes a follow keeps of it (both directions together) and,
    // apart from those, the segments it holds out of order waiting for a gap to fill.
    std::uint64_t StreamBytes = 64ull << 20;
    // Out-of-order bytes all streams together may hold while a pass puts them back in order.
    std::uint64_t TotalBytes = 128ull << 20;
};

// Limits brought into a sound range: at least 64 KiB per stream and in total, at most 4 GiB per
// stream and 16 GiB in total.
StreamLimits BoundedStreamLimits(StreamLimits limits);

// The limits quillon.ini gives as whole MiB ([Streams] StreamLimitMb, TotalLimitMb), brought
// into the sound range; an empty or unreadable text keeps that limit's default.
StreamLimits StreamLimitsFromText(const std::string& streamMb, const std::string& totalMb);

}  // namespace quillon
