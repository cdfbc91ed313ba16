#pragma once
// File > "Open Capture File...": the file chooser behind one function that tests replace.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace quillon {

// Runs the open dialog for pcap and pcapng files, where several may be chosen together; empty
// when cancelled.
QStringList RunOpenCaptureDialog(QWidget* owner);
using OpenCaptureDialogHandler = std::function<QStringList()>;
// Replaces the dialog (an empty handler restores the real one).
void SetOpenCaptureDialogHandler(OpenCaptureDialogHandler handler);

}  // namespace quillon
