/*
 * Works out chart axes and the points plotted on them. NumberText formats every label with as many
 * decimals as the tick step needs. NiceStep picks round steps for the linear rate axis, and the
 * time axis picks from a fixed list of round second counts. The byte units are decimal and chosen
 * from the size of the rate. RatePoints averages neighbouring samples into at most maxPoints
 * points, and AxisScale::Plot places a rate on a linear or a log10 axis.
 */
#include "core/stats/ChartScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/util/Format.h"

namespace quillon {

namespace {

struct Unit {
    double Size;
    const char* Name;
};

constexpr Unit ByteUnits[] = {
    {1, "B/s"}, {1e3, "kB/s"}, {1e6, "MB/s"}, {1e9, "GB/s"}, {1e12, "TB/s"}};

// Decimals `step` needs to show exactly, at most three.
int DecimalsOf(double step) {
    for (int decimals = 0; decimals < 3; ++decimals) {
        const double scaled = step * std::pow(10.0, decimals);
        // The tolerance treats floating-point noise such as 0.1 times 10 as a whole number.
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled))
            return decimals;
    }
    return 3;
}

const Unit& ByteUnitFor(double value) {
    const Unit* chosen = &ByteUnits[0];
    for (const Unit& unit : ByteUnits)
        if (value >= unit.Size * (1 - 1e-9))
            chosen = &unit;
    return *chosen;
}

std::string RateText(RateQuantity quantity, double rate) {
    if (quantity == RateQuantity::Packets)
        return NumberText(rate, rate);
    const Unit& unit = ByteUnitFor(rate);
    const double scaled = rate / unit.Size;
    return NumberText(scaled, scaled) + " " + unit.Name;
}

}  // namespace

double AxisScale::Plot(double rate) const {
    if (Log)
        return std::log10(std::max(rate, Floor));
    return rate;
}

std::string NumberText(double value, double step) {
    const int decimals = DecimalsOf(step);
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(std::fabs(value) * scale);
    const auto whole = static_cast<std::int64_t>(std::floor(rounded / scale));
    // NumberText(1234.5, 0.5) uses one decimal: rounded is 12345, whole is 1234 and the fraction
    // is 5, giving "1,234.5". A value that rounds to zero gets no minus sign.
    std::string text = (value < 0 && rounded != 0 ? "-" : "") + GroupedDecimal(whole);
    if (decimals > 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%0*lld", decimals,
                      static_cast<long long>(rounded - static_cast<double>(whole) * scale));
        text += fraction;
    }
    return text;
}

double NiceStep(double span, int parts) {
    if (!(span > 0) || parts < 1)
        return 1;
    const double raw = span / parts;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // For span 730 and 5 parts, raw is 146 and magnitude is 100; 100 is too small and 200 is
    // taken.
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (factor * magnitude >= raw * (1 - 1e-9))
            return factor * magnitude;
    return 10 * magnitude;
}

AxisScale LinearRateScale(RateQuantity quantity, double top) {
    AxisScale scale;
    double unit = 1;
    if (quantity == RateQuantity::Packets) {
        scale.Title = "packets/s";
    } else {
        const Unit& chosen = ByteUnitFor(top);
        unit = chosen.Size;
        scale.Title = chosen.Name;
    }
    const double scaled = top > 0 ? top / unit : 1;
    const double step = NiceStep(scaled, 5);
    // For a top of 3.2e6 bytes the unit is MB/s, the scaled top is 3.2 and the step is 1. That
    // gives 4 steps, Max 4e6, and labels 0 to 4.
    const double steps = std::max(1.0, std::ceil(scaled / step - 1e-9));
    scale.Min = 0;
    scale.Max = steps * step * unit;
    for (int i = 0; i <= static_cast<int>(steps); ++i)
        scale.Ticks.push_back({i * step * unit, NumberText(i * step, step)});
    return scale;
}

AxisScale LogRateScale(RateQuantity quantity, double lowest, double top) {
    AxisScale scale;
    scale.Log = true;
    scale.Title = quantity == RateQuantity::Packets ? "packets/s" : "bytes/s";
    // The decade below the lowest rate, so even a rate of exactly 1 stands above the zeros.
    const int bottom = lowest > 0 ? static_cast<int>(std::ceil(std::log10(lowest) - 1e-9)) - 1 : 0;
    int upper = top > 0 ? static_cast<int>(std::ceil(std::log10(top) - 1e-9)) : bottom + 1;
    upper = std::max(upper, bottom + 1);
    scale.Min = bottom;
    scale.Max = upper;
    scale.Floor = std::pow(10.0, bottom);
    // At most nine labels: a wide range labels every other decade or fewer.
    const int every = (upper - bottom + 7) / 8;
    for (int decade = bottom; decade <= upper; decade += every)
        scale.Ticks.push_back(
            {static_cast<double>(decade), RateText(quantity, std::pow(10.0, decade))});
    return scale;
}

AxisScale TimeScale(double first, double last) {
    AxisScale scale;
    scale.Title = "Second of the capture";
    if (!(last > first))
        last = first + 1;
    scale.Min = first;
    scale.Max = last;
    constexpr double Steps[] = {1,     2,     5,     10,     15,     20,      30,      60,
                                120,   300,   600,   900,    1800,   3600,    7200,    10800,
                                21600, 43200, 86400, 172800, 604800, 2592000, 31536000};
    double step = Steps[std::size(Steps) - 1];
    for (const double candidate : Steps) {
        if ((last - first) / candidate <= 6) {
            step = candidate;
            break;
        }
    }
    // Spans longer than six times the largest listed step keep doubling the step until six parts
    // suffice.
    while ((last - first) / step > 6)
        step *= 2;
    // The first tick is the first multiple of the step at or after first.
    for (double tick = std::ceil(first / step) * step; tick <= last; tick += step)
        scale.Ticks.push_back({tick, NumberText(tick, 1)});
    return scale;
}

std::vector<RatePoint> RatePoints(const std::vector<RateSample>& samples, RateQuantity quantity,
                                  double firstSecond, std::int64_t secondsPerSample,
                                  std::size_t maxPoints) {
    std::vector<RatePoint> points;
    if (samples.empty())
        return points;
    // The group size is the sample count divided by maxPoints, rounded up, with a maxPoints of 0
    // taken as 1. For example, 1000 samples and 300 points give groups of 4 and 250 points.
    const std::size_t group =
        std::max<std::size_t>(1, (samples.size() + std::max<std::size_t>(1, maxPoints) - 1) /
                                     std::max<std::size_t>(1, maxPoints));
    const double width = static_cast<double>(std::max<std::int64_t>(1, secondsPerSample));
    points.reserve((samples.size() + group - 1) / group);
    for (std::size_t start = 0; start < samples.size(); start += group) {
        const std::size_t end = std::min(samples.size(), start + group);
        RatePoint point;
        point.Second = firstSecond + static_cast<double>(start) * width;
        for (std::size_t i = start; i < end; ++i)
            for (std::size_t d = 0; d < DirectionClassCount; ++d)
                point.Rate[d] +=
                    static_cast<double>(quantity == RateQuantity::Packets ? samples[i].Packets[d]
                                                                          : samples[i].Bytes[d]);
        for (double& rate : point.Rate)
            rate /= static_cast<double>(end - start) * width;
        points.push_back(point);
    }
    return points;
}

}  // namespace quillon
