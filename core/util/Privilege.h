#pragma once
// The window's guard against running with more rights than its user: whether it does, the
// environment variables and command-line options that would make Qt load code from a path the
// user chose, and giving up every capability.

#include <string_view>
#include <vector>

namespace quillon {

// True when the process runs with rights its user does not have: started set-user-ID or with
// file capabilities (AT_SECURE), effective user root, or any capability effective.
bool RunsPrivileged();

// Environment variables that make Qt (or the GTK theme it may use) load a library or plug-in
// named by the user.
const std::vector<std::string_view>& CodeLoadingVariables();

// Removes every CodeLoadingVariables() entry from the environment.
void RemoveCodeLoadingVariables();

// Qt's own command-line options that load a plug-in or a style ("-platformpluginpath", "-style"
// ...), with one or two dashes, their value as the next argument or after "=". Removes them and
// their values from argv in place, keeps argv[argc] null, and gives the new argc.
int RemoveCodeLoadingArguments(int argc, char** argv);

// Clears the effective, permitted, inheritable and ambient capability sets of the calling thread
// (call it while the process has no other thread: capability sets are per thread). Running as
// root with CAP_SETPCAP it first sets the secure bits that keep root from regaining capabilities,
// so a program it starts later gets only what that program's own file capabilities grant (the
// capture helper its cap_net_raw). False, with errno set, when the system refused.
bool DropAllCapabilities();

// Sets no-new-privileges: no program started later gains any right, not even from its own file
// capabilities. False, with errno set, when the system refused.
bool ForbidNewPrivileges();

}  // namespace quillon
