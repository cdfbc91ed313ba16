/*
 * Works out where the options directory and the capture helper are, from where the running program
 * sits, and creates the options directory when it lies in the user's configuration area.
 * OptionsDirFor and CaptureHelperPathFor decide from the paths and values passed to them and read
 * nothing else. OptionsDir, CaptureHelperPath and ProgramRunsInstalled pass them ProgramDir(), the
 * compiled-in install paths, and environment values read through secure_getenv.
 * MakePrivateDirectories builds the chosen directory chain with mode 0700.
 */
#include "core/util/ProgramLocations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/util/Format.h"

// The build sets both to the install prefix's directories; these stand in for a build that does
// not.
#ifndef QUILLON_INSTALLED_BINDIR
#define QUILLON_INSTALLED_BINDIR "/usr/local/bin"
#endif
#ifndef QUILLON_INSTALLED_HELPER
#define QUILLON_INSTALLED_HELPER "/usr/local/libexec/quillon/quillon-capture"
#endif

namespace quillon {

namespace {

// Both sides go through WithTrailingBackslash, so "/usr/local/bin" and "/usr/local/bin/" match. An
// empty install directory never counts as installed.
bool RunsInstalled(std::string_view programDir, std::string_view installedBinDir) {
    return !installedBinDir.empty() &&
           WithTrailingBackslash(programDir) == WithTrailingBackslash(installedBinDir);
}

// Only a leading "/" counts, and an empty path is never absolute. This is what lets a relative
// XDG_CONFIG_HOME or HOME fall through to the next choice.
bool Absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// An environment variable, none for a program started with rights its user lacks.
std::string_view SecureVariable(const char* name) {
    // secure_getenv gives null in secure-execution mode, so such a process sees every variable as
    // unset and gets an empty view.
    const char* value = secure_getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

std::string HomeDir() {
    const std::string_view home = SecureVariable("HOME");
    // A relative or missing HOME is passed over for the password entry of the real user ID.
    if (Absolute(home)) {
        return std::string(home);
    }
    // The buffer holds the entry's strings. If they do not fit, getpwuid_r fails and the result is
    // empty, as when no entry exists.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // An empty home makes OptionsDirFor fall back to the program's directory.
    return {};
}

}  // namespace

// Example: programDir "/usr/local/bin" equal to the install bin directory, configHome "" and home
// "/home/u" give "/home/u/.config/quillon/". A programDir of "/opt/q" that differs from it gives
// "/opt/q/" whatever the other two hold.
std::string OptionsDirFor(std::string_view programDir, std::string_view installedBinDir,
                          std::string_view configHome, std::string_view home) {
    if (!RunsInstalled(programDir, installedBinDir)) {
        return WithTrailingBackslash(programDir);
    }
    // The base directory specification ignores a relative XDG_CONFIG_HOME.
    if (Absolute(configHome)) {
        return WithTrailingBackslash(configHome) + "quillon/";
    }
    if (Absolute(home)) {
        return WithTrailingBackslash(home) + ".config/quillon/";
    }
    return WithTrailingBackslash(programDir);
}

std::string CaptureHelperPathFor(std::string_view programDir, std::string_view installedBinDir,
                                 std::string_view installedHelper) {
    if (RunsInstalled(programDir, installedBinDir)) {
        return std::string(installedHelper);
    }
    return WithTrailingBackslash(programDir) + CaptureHelperName;
}

std::string OptionsDir() {
    const std::string programDir = ProgramDir();
    const std::string dir = OptionsDirFor(programDir, QUILLON_INSTALLED_BINDIR,
                                          SecureVariable("XDG_CONFIG_HOME"), HomeDir());
    // The program's own directory is returned as it is and never created. A configuration
    // directory is returned whether or not creating it succeeded.
    if (dir != programDir) {
        MakePrivateDirectories(dir);
    }
    return dir;
}

std::string CaptureHelperPath() {
    return CaptureHelperPathFor(ProgramDir(), QUILLON_INSTALLED_BINDIR, QUILLON_INSTALLED_HELPER);
}

bool ProgramRunsInstalled() {
    return RunsInstalled(ProgramDir(), QUILLON_INSTALLED_BINDIR);
}

bool MakePrivateDirectories(const std::string& dir) {
    // Each prefix ending before a "/" in turn, then the whole path.
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string part = dir.substr(0, end);
        // EEXIST is accepted, so existing parents keep their mode. It is also returned when a
        // non-directory has the name, which the final stat catches.
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    // Success needs the full path to exist and be a directory, not merely every mkdir to have
    // passed.
    return stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace quillon
