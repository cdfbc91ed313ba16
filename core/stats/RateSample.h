#pragma once
#include <array>
#include <cstdint>

#include "core/stats/TrafficCounters.h"

namespace quillon {

// Packets and bytes recorded in one second of a capture, by direction class (In, Out, Through).
struct RateSample {
    std::array<std::uint64_t, DirectionClassCount> Packets{};
    std::array<std::uint64_t, DirectionClassCount> Bytes{};
};

// What was recorded between the snapshots `before` and `after`, by direction class.
RateSample RateBetween(const TrafficTotals& before, const TrafficTotals& after);

}  // namespace quillon
