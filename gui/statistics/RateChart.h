#pragma once
// A rate chart of one quantity (packets or bytes per second) in three lines: In, Out, Through,
// over axes with round ticks whose labels carry their unit, on a linear or a logarithmic scale.

#include <QChartView>
#include <vector>

#include "core/stats/ChartScale.h"
#include "core/stats/RateSample.h"

class QCategoryAxis;
class QLineSeries;

namespace quillon {

class RateChart : public QChartView {
    Q_OBJECT
  public:
    enum class Quantity { Packets, Bytes };
    // Points a line draws at most; longer captures have neighbours merged.
    static constexpr std::size_t MaxPoints = 1200;

    RateChart(Quantity quantity, QWidget* parent = nullptr);

    // Draws `samples` (one per `secondsPerSample` seconds, oldest first); `firstSecond` is the
    // number of the first of them, counted from 1 at the start of the capture.
    void SetSamples(const std::vector<RateSample>& samples, int firstSecond,
                    std::int64_t secondsPerSample = 1);
    // Switches the rate axis between linear and logarithmic and redraws.
    void SetLogScale(bool on);
    bool LogScale() const { return log_; }
    // The line of direction class 0 In, 1 Out, 2 Through.
    QLineSeries* Line(int direction) const { return lines_[static_cast<std::size_t>(direction)]; }
    QCategoryAxis* RateAxis() const { return rateAxis_; }
    QCategoryAxis* TimeAxis() const { return timeAxis_; }

  private:
    void Redraw();

    Quantity quantity_;
    bool log_ = false;
    std::vector<RatePoint> points_;
    double firstSecond_ = 1;
    double lastSecond_ = 1;
    std::array<QLineSeries*, DirectionClassCount> lines_{};
    QCategoryAxis* timeAxis_ = nullptr;
    QCategoryAxis* rateAxis_ = nullptr;
};

}  // namespace quillon
