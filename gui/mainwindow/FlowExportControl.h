#pragma once
// The window's flow export: with export on, each capture counts its flows (the session's flow
// cache) and an IPFIX exporter sends them; at the capture's end the last flows are handed over
// and the exporter finishes on its own thread, so stopping a capture never waits for the
// network. Says how many records were sent, wait in the queue and were lost.

#include <QString>
#include <memory>

#include "core/flows/FlowExportSettings.h"

namespace quillon {

class CaptureSession;
class IpfixExporter;

class FlowExportControl {
  public:
    FlowExportControl();
    ~FlowExportControl();
    FlowExportControl(const FlowExportControl&) = delete;
    FlowExportControl& operator=(const FlowExportControl&) = delete;

    // Takes effect from the next capture.
    void SetSettings(const FlowExportSettings& settings) { settings_ = settings; }
    const FlowExportSettings& Settings() const { return settings_; }

    // Before `session`'s worker starts: a new exporter when export is on, none otherwise.
    void BeginCapture(CaptureSession& session);
    // Once `session`'s worker has ended (its last flows handed over): the exporter sends what it
    // holds for up to two seconds more, on its own thread.
    void EndCapture(CaptureSession& session);

    // "Flow export to HOST port PORT (UDP): N records sent, Q queued, L lost" for the last or
    // running capture's exporter, with the last error when there was one; empty without one.
    // The address and the error are outside text: shown through ShownLiterally.
    QString StatusText() const;

  private:
    FlowExportSettings settings_;
    std::unique_ptr<IpfixExporter> exporter_;
    FlowExportSettings exporting_;  // what the exporter was started with
};

}  // namespace quillon
