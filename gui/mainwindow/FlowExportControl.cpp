/*
 * Keeps the settings for the next capture and, for each capture, one IPFIX exporter. BeginCapture
 * detaches the session's flow sink and drops the previous exporter. When export is on and
 * FlowExportSettingsProblem finds nothing, it builds a new exporter and makes it the session's
 * sink, with cache limits taken from the settings. EndCapture detaches the sink and calls Finish,
 * but keeps the exporter, so StatusText can go on reading its counters until the next
 * BeginCapture.
 */
#include "gui/mainwindow/FlowExportControl.h"

#include <QLocale>

#include "core/capture/CaptureSession.h"
#include "core/ipfix/IpfixExporter.h"

namespace quillon {

FlowExportControl::FlowExportControl() = default;

FlowExportControl::~FlowExportControl() = default;

void FlowExportControl::BeginCapture(CaptureSession& session) {
    // Detached first, so the session never holds a pointer to the exporter that the reset below
    // destroys.
    session.SetFlowSink(nullptr);
    // The last capture's exporter has had its time to finish; joining it is short.
    exporter_.reset();
    // Export off, or settings with a problem: the session gets no sink, and StatusText returns
    // empty text.
    if (!settings_.Enabled || !FlowExportSettingsProblem(settings_).empty())
        return;
    IpfixExporterOptions options;
    options.Host = settings_.Host;
    options.Port = settings_.Port;
    options.Transport = settings_.Transport;
    options.ObservationDomain = settings_.ObservationDomain;
    exporter_ = std::make_unique<IpfixExporter>(options);
    // A copy, so StatusText names the address this exporter really uses even after SetSettings
    // changes settings_.
    exporting_ = settings_;
    FlowCacheLimits limits;
    // Seconds are widened to 64 bits before the multiply, e.g. 15 s gives 15'000'000 µs, so a
    // large second count cannot overflow a narrower type.
    limits.IdleUs = std::int64_t{settings_.IdleSeconds} * 1'000'000;
    limits.ActiveUs = std::int64_t{settings_.ActiveSeconds} * 1'000'000;
    limits.MaxFlows = settings_.MaxFlows;
    session.SetFlowSink(exporter_.get(), limits);
}

void FlowExportControl::EndCapture(CaptureSession& session) {
    session.SetFlowSink(nullptr);
    // The exporter is kept rather than reset, so its counters stay readable after the capture.
    if (exporter_)
        exporter_->Finish();
}

QString FlowExportControl::StatusText() const {
    if (!exporter_)
        return {};
    const IpfixExporterCounters counters = exporter_->Counters();
    // The default locale gives the counts its group separators, e.g. 12345 as "12,345" in an
    // English locale.
    const QLocale locale;
    QString text =
        QStringLiteral("Flow export to %1 port %2 (%3): %4 records sent, %5 queued, %6 lost")
            .arg(QString::fromStdString(exporting_.Host))
            .arg(exporting_.Port)
            .arg(exporting_.Transport == FlowTransport::Tcp ? QStringLiteral("TCP")
                                                            : QStringLiteral("UDP"))
            .arg(locale.toString(static_cast<qulonglong>(counters.Sent)))
            .arg(locale.toString(static_cast<qulonglong>(counters.Queued)))
            .arg(locale.toString(static_cast<qulonglong>(counters.Lost)));
    // The error line is appended only when the exporter reports one.
    if (!counters.LastError.empty())
        text += QStringLiteral("\nLast error: ") + QString::fromStdString(counters.LastError);
    return text;
}

}  // namespace quillon
