// The options file moved into and out of the two filter editors: the View Options panel of the
// main window and the Filter options dialog, each through its own functions.
#include "gui/program/OptionsForms.h"

#include <cstdio>
#include <optional>

#include "core/settings/OptionsStore.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/dialogs/TForm4.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

OptionsFileAtEnd LoadOptions(TForm1& main, TForm4& dialog, const std::string& dir) {
    const LoadedOptions loaded = LoadOptionsFile(dir);
    main.SetDiskFlush(loaded.DiskFlush);
    const OptionsFileAtEnd atEnd =
        loaded.KeepFile ? OptionsFileAtEnd::KeepAsItIs : OptionsFileAtEnd::Replace;
    if (!loaded.Error.empty()) {
        QString text = QString::fromStdString(loaded.Error);
        if (atEnd == OptionsFileAtEnd::KeepAsItIs)
            text += QStringLiteral(
                "\nThe file is left as it is: the settings of this run will not "
                "be saved to it.");
        ShowMessage(&main, text, MessageIcon::Error);
    }
    if (!loaded.Content) {
        SetDefaultOptions(main, dialog);
        // A first start: the list offers an adapter, so that "Capture Start" captures at once.
        main.PreselectFirstStartAdapter();
        return atEnd;
    }
    const OptionsFileContent& content = *loaded.Content;
    main.ChooseAdapterLine(QString::fromStdString(content.AdapterLine));
    main.LoadViewOptions(content.View);
    main.SetCaptureOptions(dialog.LoadEditorState(content.Capture, content.CaptureMemoryMb));
    // An unknown keyword checks no entry; the others stay as they are.
    if (content.Mode)
        main.CheckCaptureMode(*content.Mode);
    return atEnd;
}

bool SaveOptions(TForm1& main, TForm4& dialog, const std::string& dir, OptionsFileAtEnd atEnd,
                 SaveFailureReport report) {
    // The user was told at start that this file stays as it is.
    if (atEnd == OptionsFileAtEnd::KeepAsItIs)
        return true;
    OptionsFileContent content;
    content.AdapterLine = main.AdapterLine().toStdString();
    content.View = main.ViewOptionsState();
    content.Capture = dialog.EditorState();
    content.CaptureMemoryMb = dialog.MemorySizeShown();
    content.Mode = main.CheckedCaptureMode();
    std::string error;
    if (SaveOptionsFile(dir, content, &error))
        return true;
    if (report == SaveFailureReport::MessageBox) {
        ShowMessage(&main, QString::fromStdString(error), MessageIcon::Error);
    } else {
        std::fprintf(stderr, "quillon: %s\n", error.c_str());
        std::fflush(stderr);
    }
    return false;
}

void SetDefaultOptions(TForm1& main, TForm4& dialog) {
    main.SetDefaultViewOptions();
    main.CheckCaptureMode(CaptureMode::Memory);
    main.SetCaptureOptions(dialog.SetDefaultOptions());
}

}  // namespace quillon
