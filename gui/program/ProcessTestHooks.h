#pragma once
// Hooks that let tests drive the program as a process. The shipped program links an empty
// implementation (NoProcessTestHooks.cpp); only the variant built for tests, quillon-test-hooks,
// links the hooks of ProcessTestHooks.cpp, each switched on by an environment variable there.
// Both are built from the same main.cpp, so the tests run the program's own start-up and end.

namespace quillon {

class TForm1;
class TMainInstance;

// Called once the guard exists, before it answers any later start.
void InstallGuardTestHooks(TMainInstance& guard);
// Called once the windows are made and shown, right before the event loop runs.
void InstallWindowTestHooks(TForm1& form);

}  // namespace quillon
