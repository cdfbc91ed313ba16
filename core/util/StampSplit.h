#pragma once
// A time stamp in microseconds split into whole seconds and the microseconds after them, the one
// split every writer and text of a stamp uses.

#include <cstdint>

namespace quillon {

struct StampSplit {
    std::int64_t Seconds = 0;
    std::int64_t Micros = 0;  // 0..999999
};

// `stampUs` (microseconds since 1970) as its whole seconds, rounded down, and the microseconds
// after them: stamps before 1970 too, so -1 gives -1 s and 999999 us, never a negative part.
constexpr StampSplit SplitStampUs(std::int64_t stampUs) {
    constexpr std::int64_t MicrosPerSecond = 1000000;
    std::int64_t seconds = stampUs / MicrosPerSecond;
    std::int64_t micros = stampUs % MicrosPerSecond;
    if (micros < 0) {
        micros += MicrosPerSecond;
        --seconds;
    }
    return {seconds, micros};
}

}  // namespace quillon
