#pragma once
// Time stamps as libpcap hands them over, in the microseconds the records keep.

#include <sys/time.h>

#include <cstdint>

namespace quillon {

// UTC microseconds since 1970 of a time stamp in libpcap's microsecond precision; a microsecond
// field out of its range is taken as it stands, never read as more than it says.
inline std::int64_t TimestampUsOf(const timeval& stamp) {
    return static_cast<std::int64_t>(stamp.tv_sec) * 1000000 +
           static_cast<std::int64_t>(stamp.tv_usec);
}

}  // namespace quillon
