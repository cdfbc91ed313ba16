#pragma once
// The main window's private state, for tests and the list benchmark: they fill the store, set the
// settings a capture or a rebuild reads, and check what a handler left there.

#include "core/capture/CaptureSession.h"
#include "core/store/PacketStore.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {

struct TForm1State {
    PacketStore& Store;
    CaptureSession& Session;
    FilterSettings& CaptureSettings;
    FilterSettings& ViewSettings;
    std::int32_t& CaptureMemoryMb;
    bool& DiskFlush;
    quillon::CaptureMode& CaptureMode;
    Ipv4Octets& HostAddress;
    Ipv4Octets& CaptureAddress;
    bool& ShowRebuildProgress;
};

struct TForm1TestAccess {
    static TForm1State Of(TForm1& form) {
        return {
            form.Store,           form.capture_->Session(), form.CaptureSettings, form.ViewSettings,
            form.CaptureMemoryMb, form.DiskFlush,           form.CaptureMode,     form.HostAddress,
            form.CaptureAddress,  form.ShowRebuildProgress};
    }
    // Sizes columns and panels to the fonts now in use, as a font change does.
    static void FitWidths(TForm1& form) { form.FitWidthsToFont(); }
    static std::int32_t SelectedPacket(const TForm1& form) { return form.SelectedPacket(); }
    // The font the font dialog starts from next.
    static QFont FontDialogFont(const TForm1& form) { return form.FontDialog1; }
    // The capturing phase without a source, for what a capture's end does to the window.
    static void PretendCapturing(TForm1& form) {
        form.capture_->SetPhase(CaptureController::Phase::Capturing);
    }
    static void PretendIdle(TForm1& form) {
        form.capture_->SetPhase(CaptureController::Phase::Idle);
    }
};

}  // namespace quillon
