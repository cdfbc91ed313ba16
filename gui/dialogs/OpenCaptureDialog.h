#pragma once
// File > "Open Capture File...": the file chooser behind one function that tests replace.

#include <QString>
#include <functional>

class QWidget;

namespace quillon {

// Runs the open dialog for pcap and pcapng files; empty when cancelled.
QString RunOpenCaptureDialog(QWidget* owner);
using OpenCaptureDialogHandler = std::function<QString()>;
// Replaces the dialog (an empty handler restores the real one).
void SetOpenCaptureDialogHandler(OpenCaptureDialogHandler handler);

}  // namespace quillon
