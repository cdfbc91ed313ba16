#pragma once
// Where the program keeps its options and finds its capture helper, which follows from how it
// runs: from the build tree or a copied folder, everything sits beside the program; installed
// (the program in the install prefix's bin directory), the options live in the user's
// configuration directory and the helper in the prefix's libexec directory.

#include <string>
#include <string_view>

namespace quillon {

inline constexpr const char* CaptureHelperName = "quillon-capture";

// Directory of the options file, the "nodiskflush" marker and the settings file, ending with "/".
// `programDir` is the running program's directory and `installedBinDir` the bin directory of the
// install prefix (either with or without a trailing "/"). When they differ: `programDir`.
// Installed: "<configHome>/quillon/" for an absolute `configHome`, else "<home>/.config/quillon/";
// with neither absolute, `programDir`.
std::string OptionsDirFor(std::string_view programDir, std::string_view installedBinDir,
                          std::string_view configHome, std::string_view home);

// The capture helper's path: `installedHelper` when `programDir` is `installedBinDir`, else
// CaptureHelperName beside the program.
std::string CaptureHelperPathFor(std::string_view programDir, std::string_view installedBinDir,
                                 std::string_view installedHelper);

// OptionsDirFor this process (XDG_CONFIG_HOME and HOME, or the password entry's home, read only
// when the process is not running set-user-ID or with file capabilities), the directory created
// with mode 0700 when it is the user's configuration directory and missing.
std::string OptionsDir();

// CaptureHelperPathFor this process.
std::string CaptureHelperPath();

// True when this process is the installed program (it runs from the install prefix's bin
// directory), false in a build tree or a copied folder.
bool ProgramRunsInstalled();

// Creates `dir` and any missing parent with mode 0700; true when it exists as a directory
// afterwards. Existing directories keep their mode.
bool MakePrivateDirectories(const std::string& dir);

}  // namespace quillon
