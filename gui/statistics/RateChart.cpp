#include "gui/statistics/RateChart.h"

#include <QChart>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

namespace quillon {

RateChart::RateChart(Quantity quantity, QWidget* parent) : QChartView(parent), quantity_(quantity) {
    auto* chart = new QChart();
    chart->setTitle(quantity == Quantity::Packets ? QStringLiteral("Packets per second")
                                                  : QStringLiteral("Bytes per second"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    timeAxis_ = new QValueAxis(chart);
    timeAxis_->setTitleText(QStringLiteral("Second of the capture"));
    timeAxis_->setLabelFormat(QStringLiteral("%d"));
    rateAxis_ = new QValueAxis(chart);
    rateAxis_->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(rateAxis_, Qt::AlignLeft);
    const char* names[] = {"In", "Out", "Through"};
    for (int d = 0; d < DirectionClassCount; ++d) {
        auto* line = new QLineSeries(chart);
        line->setName(QString::fromLatin1(names[d]));
        chart->addSeries(line);
        line->attachAxis(timeAxis_);
        line->attachAxis(rateAxis_);
        lines_[static_cast<std::size_t>(d)] = line;
    }
    // The view made a chart of its own, which it only lets go of.
    QChart* unused = this->chart();
    setChart(chart);
    delete unused;
    setRenderHint(QPainter::Antialiasing);
    SetSamples({}, 1);
}

void RateChart::SetSamples(const std::vector<RateSample>& samples, int firstSecond) {
    double top = 0;
    for (int d = 0; d < DirectionClassCount; ++d) {
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(samples.size()));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::size_t cell = static_cast<std::size_t>(d);
            const double value = static_cast<double>(
                quantity_ == Quantity::Packets ? samples[i].Packets[cell] : samples[i].Bytes[cell]);
            top = std::max(top, value);
            points.append(QPointF(firstSecond + static_cast<double>(i), value));
        }
        // One replace per line, so the chart redraws once and not per point.
        lines_[static_cast<std::size_t>(d)]->replace(points);
    }
    const int last = firstSecond + std::max<int>(1, static_cast<int>(samples.size()) - 1);
    timeAxis_->setRange(firstSecond, last);
    timeAxis_->setTickCount(std::min(7, last - firstSecond + 1));
    rateAxis_->setRange(0, top < 1 ? 1 : top * 1.1);
}

}  // namespace quillon
