#pragma once
// A rate chart of one quantity (packets or bytes per second) in three lines: In, Out, Through.

#include <QChartView>
#include <vector>

#include "core/stats/RateSample.h"

class QLineSeries;
class QValueAxis;

namespace quillon {

class RateChart : public QChartView {
    Q_OBJECT
  public:
    enum class Quantity { Packets, Bytes };
    RateChart(Quantity quantity, QWidget* parent = nullptr);

    // Draws `samples` (one a second, oldest first); `firstSecond` is the number of the first of
    // them, counted from 1 at the start of the capture.
    void SetSamples(const std::vector<RateSample>& samples, int firstSecond);
    // The line of direction class 0 In, 1 Out, 2 Through.
    QLineSeries* Line(int direction) const { return lines_[static_cast<std::size_t>(direction)]; }

  private:
    Quantity quantity_;
    std::array<QLineSeries*, DirectionClassCount> lines_{};
    QValueAxis* timeAxis_ = nullptr;
    QValueAxis* rateAxis_ = nullptr;
};

}  // namespace quillon
