#pragma once
// Loading and saving the options file through the controls of both filter editors: the View
// Options panel of the main window and the Filter options dialog.

#include <string>

#include "core/util/Format.h"

namespace quillon {

class TForm1;
class TForm4;

// Decides DiskFlush from the marker file, then fills both editors, both settings copies, the
// memory size, the Capture Mode menu and the adapter choice from "quillon.opt" in `dir`, or puts
// everything to its defaults when the file is missing, unreadable (reported in a message box) or
// not 59 lines long.
void LoadOptions(TForm1& main, TForm4& dialog, const std::string& dir = ProgramDir());

// Writes "quillon.opt" in `dir` from the controls of both editors, the memory size, the Capture
// Mode menu and the adapter choice; a failure is reported in a message box.
void SaveOptions(TForm1& main, TForm4& dialog, const std::string& dir = ProgramDir());

// Both settings copies, both editors and the Capture Mode menu to their defaults.
void SetDefaultOptions(TForm1& main, TForm4& dialog);

}  // namespace quillon
