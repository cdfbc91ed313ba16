// The shipped program: no hooks, and no environment variable that drives it.
#include "gui/program/ProcessTestHooks.h"

namespace quillon {

void InstallGuardTestHooks(TMainInstance&) {}

void InstallWindowTestHooks(TForm1&) {}

}  // namespace quillon
