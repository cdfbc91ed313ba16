#include "gui/statistics/RateChart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QLineSeries>
#include <algorithm>

namespace quillon {

namespace {

RateQuantity QuantityOf(RateChart::Quantity quantity) {
    return quantity == RateChart::Quantity::Packets ? RateQuantity::Packets : RateQuantity::Bytes;
}

void ApplyScale(QCategoryAxis* axis, const AxisScale& scale) {
    for (const QString& label : axis->categoriesLabels())
        axis->remove(label);
    axis->setStartValue(scale.Min);
    axis->setRange(scale.Min, scale.Max);
    for (const AxisTick& tick : scale.Ticks)
        axis->append(QString::fromStdString(tick.Label), tick.Value);
    axis->setTitleText(QString::fromStdString(scale.Title));  // not outside text
}

QCategoryAxis* NewAxis(QChart* chart) {
    auto* axis = new QCategoryAxis(chart);
    // Each label stands at its own value, as a tick of an ordinary axis does.
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    return axis;
}

}  // namespace

RateChart::RateChart(Quantity quantity, QWidget* parent) : QChartView(parent), quantity_(quantity) {
    auto* chart = new QChart();
    chart->setTitle(quantity == Quantity::Packets
                        ? QStringLiteral("Packets per second")  // not outside text
                        : QStringLiteral("Bytes per second"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    timeAxis_ = NewAxis(chart);
    rateAxis_ = NewAxis(chart);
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
    setAccessibleName(chart->title() + QStringLiteral(" chart"));
    // A picture, not a control: Tab passes it by, and its drawing area too (a graphics view
    // gives that one the focus of its own).
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
    SetSamples({}, 1);
}

void RateChart::SetSamples(const std::vector<RateSample>& samples, int firstSecond,
                           std::int64_t secondsPerSample) {
    points_ = RatePoints(samples, QuantityOf(quantity_), firstSecond, secondsPerSample, MaxPoints);
    firstSecond_ = firstSecond;
    // The last sample covers its whole width; a single one still spans a second.
    lastSecond_ = firstSecond + static_cast<double>(std::max<std::int64_t>(1, secondsPerSample)) *
                                    std::max<double>(1, static_cast<double>(samples.size()) - 1);
    Redraw();
}

void RateChart::SetLogScale(bool on) {
    if (on == log_)
        return;
    log_ = on;
    Redraw();
}

void RateChart::Redraw() {
    double top = 0;
    double lowest = 0;
    for (const RatePoint& point : points_) {
        for (const double rate : point.Rate) {
            top = std::max(top, rate);
            if (rate > 0 && (lowest == 0 || rate < lowest))
                lowest = rate;
        }
    }
    const RateQuantity quantity = QuantityOf(quantity_);
    const AxisScale rates =
        log_ ? LogRateScale(quantity, lowest, top) : LinearRateScale(quantity, top);
    for (int d = 0; d < DirectionClassCount; ++d) {
        QList<QPointF> line;
        line.reserve(static_cast<qsizetype>(points_.size()));
        for (const RatePoint& point : points_)
            line.append(QPointF(point.Second, rates.Plot(point.Rate[static_cast<std::size_t>(d)])));
        QLineSeries* series = lines_[static_cast<std::size_t>(d)];
        // One replace per line, so the chart redraws once and not per point.
        series->replace(line);
        // A lone point draws no line; a marker shows it.
        series->setPointsVisible(points_.size() == 1);
    }
    ApplyScale(rateAxis_, rates);
    ApplyScale(timeAxis_, TimeScale(firstSecond_, lastSecond_));
}

}  // namespace quillon
