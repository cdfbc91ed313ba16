#pragma once
// The axes of the rate charts: round tick values with labels that carry their unit (packets/s;
// B/s, kB/s, MB/s ... as the rates need), on a linear or a logarithmic scale, and the points the
// charts draw, at most a set number per line however long the capture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stats/RateSample.h"

namespace quillon {

enum class RateQuantity { Packets, Bytes };

struct AxisTick {
    double Value = 0;  // where the tick stands, in plotted values
    std::string Label;
};

struct AxisScale {
    double Min = 0;  // the axis's range, in plotted values
    double Max = 1;
    std::string Title;
    std::vector<AxisTick> Ticks;
    bool Log = false;  // linear: a rate is plotted as it is; logarithmic: as its log10
    double Floor = 1;  // logarithmic: rates below this (zero among them) lie on the bottom line

    // Where a rate (per second, in packets or bytes) is plotted on this axis.
    double Plot(double rate) const;
};

// `value` with "," between groups of three digits and as many decimals as `step` needs (none for
// a whole step, at most three): NumberText(2500, 500) is "2,500", NumberText(0.25, 0.05) "0.25".
std::string NumberText(double value, double step);

// The smallest of 1, 2, 2.5 and 5 times a power of ten that cuts `span` into at most `parts`.
double NiceStep(double span, int parts);

// A linear axis from 0 to at least `top` in round steps. Bytes take the unit that keeps the
// figures short (B/s, kB/s, MB/s, GB/s, TB/s; 1 kB = 1,000 B): the ticks stand at the rates
// themselves and their labels count in the unit the title names. Packets count in packets/s.
AxisScale LinearRateScale(RateQuantity quantity, double top);
// A logarithmic axis with a tick at each power of ten (every few for a wide range) from the one
// below `lowest` (the smallest rate above zero; 0 when none), where zero lies, to the one at or
// above `top`, each labelled with its unit ("1 kB/s", "10 kB/s"; "1,000" for packets/s).
AxisScale LogRateScale(RateQuantity quantity, double lowest, double top);
// The time axis over seconds `first` to `last` of a capture: ticks at round seconds (1, 2, 5, 10,
// 15, 20, 30 s, minutes, hours, days) that cut it into at most six parts.
AxisScale TimeScale(double first, double last);

// One point of each line (In, Out, Through): the second it stands at and the rates there.
struct RatePoint {
    double Second = 0;
    std::array<double, DirectionClassCount> Rate{};
};

// The points of `samples` (one per `secondsPerSample` seconds, the first at second
// `firstSecond`), as rates per second of `quantity`; when there are more than `maxPoints`,
// neighbours are merged into one point (their mean rate), so a line never has more.
std::vector<RatePoint> RatePoints(const std::vector<RateSample>& samples, RateQuantity quantity,
                                  double firstSecond, std::int64_t secondsPerSample,
                                  std::size_t maxPoints);

}  // namespace quillon
