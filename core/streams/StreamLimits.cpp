#include "core/streams/StreamLimits.h"

#include <algorithm>

namespace quillon {

StreamLimits BoundedStreamLimits(StreamLimits limits) {
    limits.StreamBytes = std::clamp<std::uint64_t>(limits.StreamBytes, 64ull << 10, 4ull << 30);
    limits.TotalBytes = std::clamp<std::uint64_t>(limits.TotalBytes, 64ull << 10, 16ull << 30);
    return limits;
}

}  // namespace quillon
