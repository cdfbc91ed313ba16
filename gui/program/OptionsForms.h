#pragma once
// Loading and saving the options file through the controls of both filter editors: the View
// Options panel of the main window and the Filter options dialog.

#include <string>

#include "core/util/Format.h"

namespace quillon {

class TForm1;
class TForm4;

// What the end of the run does with the options file.
enum class OptionsFileAtEnd {
    Replace,     // writes the settings of the run
    KeepAsItIs,  // the file could not be read at start; the defaults must not overwrite it
};

// Decides DiskFlush from the marker file, then fills both editors, both settings copies, the
// memory size, the Capture Mode menu and the adapter choice from "quillon.opt" in `dir`, or puts
// everything to its defaults when the file is missing, unreadable (reported in a message box,
// which also says the file is kept) or not 59 lines long. Each edit gets its line whole, one
// character per byte.
OptionsFileAtEnd LoadOptions(TForm1& main, TForm4& dialog, const std::string& dir = ProgramDir());

// Where a failure to save is told.
enum class SaveFailureReport {
    MessageBox,   // the user ended the program and is there to read it
    ErrorOutput,  // a signal or the desktop session ended it: nobody may answer a box
};

// Writes "quillon.opt" in `dir` from the controls of both editors, the memory size, the Capture
// Mode menu and the adapter choice, unless `atEnd` keeps the file. False when the file could not
// be written; the failure is reported as `report` says.
bool SaveOptions(TForm1& main, TForm4& dialog, const std::string& dir = ProgramDir(),
                 OptionsFileAtEnd atEnd = OptionsFileAtEnd::Replace,
                 SaveFailureReport report = SaveFailureReport::MessageBox);

// Both settings copies, both editors and the Capture Mode menu to their defaults.
void SetDefaultOptions(TForm1& main, TForm4& dialog);

}  // namespace quillon
