/*
 * Runs the Open Capture File chooser, or a handler set in its place, and gives the chosen paths.
 * Both functions share the handler through one function-local static.
 */
#include "gui/dialogs/OpenCaptureDialog.h"

#include <QFileDialog>

#include "gui/dialogs/StandardDialogs.h"

namespace quillon {
namespace {

OpenCaptureDialogHandler& openHandler() {
    static OpenCaptureDialogHandler handler;
    return handler;
}

}  // namespace

QStringList RunOpenCaptureDialog(QWidget* owner) {
    if (openHandler())
        return openHandler()();
    // Only the first file dialog of the run gets a start folder; after it the folder is empty and
    // Qt picks it.
    return QFileDialog::getOpenFileNames(
        owner, QStringLiteral("Open Capture File"), FileDialogStartFolder(),
        QStringLiteral("Capture files (*.pcap *.pcapng *.cap *.dmp);;All files (*)"));
}

void SetOpenCaptureDialogHandler(OpenCaptureDialogHandler handler) {
    openHandler() = std::move(handler);
}

}  // namespace quillon
