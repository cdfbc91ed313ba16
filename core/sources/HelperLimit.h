#pragma once
// How many capture helpers one user may run at once. Each helper pins a packet ring of kernel
// memory that no user limit covers, so the package's configuration bounds them per user:
//
//   /etc/quillon/capture.conf
//   MaxHelpersPerUser=4

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

inline constexpr int DefaultMaxHelpersPerUser = 4;
inline constexpr int MostHelpersPerUser = 64;

// The limit `text` sets in its last MaxHelpersPerUser=N line (N from 1 to MostHelpersPerUser);
// DefaultMaxHelpersPerUser without such a line or with a value out of range. Blank lines and
// lines starting with '#' are comments.
int MaxHelpersPerUserIn(std::string_view text);
// The limit the configuration file at `path` sets; the default when it cannot be read.
int ReadMaxHelpersPerUser(const std::string& path);
// Where the package installs the configuration (/etc/quillon/capture.conf for /usr).
std::string CaptureConfigurationPath();

// A process as /proc/PID/status shows it: the name (comm, escaped as the kernel escapes it
// there), the real uid and whether it has ended (a zombie, holding no memory of its own).
struct ProcessStatus {
    std::string Name;
    uid_t RealUid = 0;
    bool Ended = false;
};

// The status in the text of a /proc/PID/status file; none without a Name: and a Uid: line.
std::optional<ProcessStatus> ProcessStatusIn(std::string_view text);
// The status in the file at `path`; none when it cannot be read (the process ended, or no right).
std::optional<ProcessStatus> ReadProcessStatus(const std::string& path);

// How many running processes in the /proc-like folder `proc` have the real uid `uid` and the
// name `name`; entries that are not numbers, vanish or cannot be read count not. None, with
// `error` set, when the folder cannot be listed.
std::optional<int> CountProcessesOf(const std::string& proc, uid_t uid, std::string_view name,
                                    std::string& error);

// Whether the calling process, as the user `uid`, may run as one of that user's `limit` capture
// helpers: the running processes of the uid named as this one (proc/self), itself included, are
// at most `limit`. Only processes of the same uid carry it, so no other user can take the places.
// Root is never limited. When not, `error` says why (TooManyHelpersText when over the limit).
bool WithinHelperLimit(const std::string& proc, uid_t uid, int limit, std::string& error);

// The message of a start beyond `limit` helpers.
std::string TooManyHelpersText(int limit);

}  // namespace quillon
