#pragma once
// Hooks that let tests drive the real program as a process, each switched on by an environment
// variable and doing nothing otherwise:
//   QUILLON_TEST_MESSAGES=1         every message box is shown and answered by itself shortly
//                                   after (OK, or No to a question), then logged on the error
//                                   output as "quillon: message: TEXT" (and "quillon: hint: TEXT"
//                                   for its informative text), or as "quillon: unseen: TEXT"
//                                   when something closed it before its answer
//   QUILLON_TEST_CAPTURE=ADAPTER    once the event loop runs, ADAPTER is chosen (empty: none) and
//                                   "Capture Start" pressed; "quillon: capturing" is logged when
//                                   the capture runs, then "quillon: listed N" whenever the
//                                   packet list's row count changed
//   QUILLON_TEST_CAPTURE_FILE=PATH  that capture writes an ASCII dump to PATH

namespace quillon {

class TForm1;

void InstallProcessTestHooks(TForm1& form);

}  // namespace quillon
