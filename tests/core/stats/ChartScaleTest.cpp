// The chart axes: round ticks, labels with units that scale, logarithmic decades, and lines that
// stay short however long the capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stats/ChartScale.h"

namespace quillon {
namespace {

// Collects the tick labels in axis order, so a whole axis compares as one vector.
std::vector<std::string> Labels(const AxisScale& scale) {
    std::vector<std::string> labels;
    for (const AxisTick& tick : scale.Ticks)
        labels.push_back(tick.Label);
    return labels;
}

// Each case gives the highest rate, the title with the unit it gets, the labels and the axis top.
// 999 B/s stays in B/s with a top of 1,000. 1500 B/s moves to kB/s with one decimal. A top of 0
// still gets a 0-to-1 axis.
TEST(ChartScale, LinearRatesGetRoundTicksInAUnitThatFits) {
    const struct {
        RateQuantity Quantity;
        double Top;
        std::string Title;
        std::vector<std::string> Labels;
        double Max;
    } cases[] = {
        // The figures seen on the raw axes: 135919 packets/s, 6660594 B/s.
        {RateQuantity::Packets, 135919, "packets/s", {"0", "50,000", "100,000", "150,000"}, 150000},
        {RateQuantity::Bytes, 6660594, "MB/s", {"0", "2", "4", "6", "8"}, 8e6},
        {RateQuantity::Bytes, 999, "B/s", {"0", "200", "400", "600", "800", "1,000"}, 1000},
        {RateQuantity::Bytes, 1500, "kB/s", {"0.0", "0.5", "1.0", "1.5"}, 1500},
        {RateQuantity::Bytes, 2.4e10, "GB/s", {"0", "5", "10", "15", "20", "25"}, 2.5e10},
        {RateQuantity::Packets, 3, "packets/s", {"0", "1", "2", "3"}, 3},
        {RateQuantity::Packets, 0, "packets/s", {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}, 1},
    };
    for (const auto& c : cases) {
        const AxisScale scale = LinearRateScale(c.Quantity, c.Top);
        EXPECT_EQ(scale.Title, c.Title) << c.Top;
        EXPECT_EQ(Labels(scale), c.Labels) << c.Top;
        EXPECT_DOUBLE_EQ(scale.Max, c.Max) << c.Top;
        // The axis ends on a tick, so the last tick's value is Max.
        EXPECT_DOUBLE_EQ(scale.Ticks.back().Value, c.Max) << c.Top;
        EXPECT_DOUBLE_EQ(scale.Plot(c.Top), c.Top) << "rates are plotted as they are";
    }
}

TEST(ChartScale, LogRatesHaveADecadeTickEachWithItsUnitAndZeroOnTheBottom) {
    // From 40 B/s to 6,660,594 B/s the axis spans decades 10^1 to 10^7, with one labelled tick
    // each.
    const AxisScale bytes = LogRateScale(RateQuantity::Bytes, 40, 6660594);
    EXPECT_EQ(Labels(bytes), (std::vector<std::string>{"10 B/s", "100 B/s", "1 kB/s", "10 kB/s",
                                                       "100 kB/s", "1 MB/s", "10 MB/s"}));
    // Min and Max are decade exponents, so Plot(1000) is 3. A zero rate, which has no logarithm,
    // is drawn on the bottom line at 1.
    EXPECT_EQ(bytes.Min, 1);
    EXPECT_EQ(bytes.Max, 7);
    EXPECT_DOUBLE_EQ(bytes.Plot(1000), 3);
    EXPECT_DOUBLE_EQ(bytes.Plot(0), 1);

    const AxisScale packets = LogRateScale(RateQuantity::Packets, 0.25, 135919);
    EXPECT_EQ(Labels(packets), (std::vector<std::string>{"0.1", "1", "10", "100", "1,000", "10,000",
                                                         "100,000", "1,000,000"}));
    // A wide range labels every other decade.
    EXPECT_EQ(Labels(LogRateScale(RateQuantity::Bytes, 0.5, 4e12)),
              (std::vector<std::string>{"0.1 B/s", "10 B/s", "1 kB/s", "100 kB/s", "10 MB/s",
                                        "1 GB/s", "100 GB/s", "10 TB/s"}));
    // A rate of exactly 1 stands a decade above the zeros.
    EXPECT_EQ(Labels(LogRateScale(RateQuantity::Packets, 1, 7)),
              (std::vector<std::string>{"0.1", "1", "10"}));
    // Nothing recorded: one decade, nothing to divide by.
    EXPECT_EQ(Labels(LogRateScale(RateQuantity::Packets, 0, 0)),
              (std::vector<std::string>{"1", "10"}));
}

TEST(ChartScale, TimeTicksFallOnRoundSeconds) {
    const struct {
        double First, Last;
        std::vector<std::string> Labels;
    } cases[] = {
        {1, 120, {"20", "40", "60", "80", "100", "120"}},
        {11, 70, {"20", "30", "40", "50", "60", "70"}},
        {1, 1, {"1", "2"}},
        {1, 7201, {"1,800", "3,600", "5,400", "7,200"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Labels(TimeScale(c.First, c.Last)), c.Labels) << c.First << ".." << c.Last;
}

// Decimals follow the step: 500 gives none, 0.05 gives two, 0.5 and 0.2 give one.
TEST(ChartScale, NumbersAreGroupedWithTheDecimalsTheirStepNeeds) {
    EXPECT_EQ(NumberText(2500, 500), "2,500");
    EXPECT_EQ(NumberText(0.25, 0.05), "0.25");
    EXPECT_EQ(NumberText(1234567.5, 0.5), "1,234,567.5");
    EXPECT_EQ(NumberText(0, 0.2), "0.0");
    // The range divided by the tick count is rounded up to a round step: 6.66/5 = 1.33 becomes 2,
    // 135919/5 = 27183.8 becomes 50,000, and 11/5 = 2.2 becomes 2.5.
    EXPECT_EQ(NiceStep(6.66, 5), 2);
    EXPECT_EQ(NiceStep(135919, 5), 50000);
    EXPECT_EQ(NiceStep(11, 5), 2.5);
}

TEST(ChartScale, LongCapturesAreDrawnWithMergedNeighbours) {
    std::vector<RateSample> samples(2500);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].Packets[0] = i % 3 == 0 ? 3 : 0;
        samples[i].Bytes[1] = 100;
    }
    // With at most 1200 points for 2500 samples, 2500/1200 rounds up to 3 samples a point, and
    // 2500/3 rounds up to 834 points.
    const std::vector<RatePoint> points = RatePoints(samples, RateQuantity::Packets, 1, 2, 1200);
    ASSERT_EQ(points.size(), 834u);  // three samples a point
    // Point 1 starts at sample 3: 1 + 3 × 2 = 7.
    EXPECT_EQ(points[1].Second, 7);  // two seconds a sample
    // Samples 3, 4 and 5 hold 3, 0 and 0 packets over six seconds, which is 0.5 a second.
    EXPECT_DOUBLE_EQ(points[1].Rate[0], 3.0 / 6);
    EXPECT_DOUBLE_EQ(points.back().Rate[0], 3.0 / 2);  // the last holds sample 2499 alone
    // A limit above the sample count leaves one point per sample: 100 bytes over one second.
    const std::vector<RatePoint> bytes = RatePoints(samples, RateQuantity::Bytes, 1, 1, 5000);
    ASSERT_EQ(bytes.size(), 2500u);
    EXPECT_DOUBLE_EQ(bytes[0].Rate[1], 100);
    EXPECT_TRUE(RatePoints({}, RateQuantity::Bytes, 1, 1, 10).empty());
}

}  // namespace
}  // namespace quillon
