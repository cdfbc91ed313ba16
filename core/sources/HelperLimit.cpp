#include "core/sources/HelperLimit.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>

#ifndef QUILLON_CAPTURE_CONFIGURATION
#define QUILLON_CAPTURE_CONFIGURATION "/usr/local/etc/quillon/capture.conf"
#endif

namespace quillon {

namespace {

constexpr std::string_view Key = "MaxHelpersPerUser";
constexpr std::size_t MostConfigurationBytes = 65536;
// /proc/PID/status is below 2 KiB; beyond this only the lines after Uid: are cut.
constexpr std::size_t MostStatusBytes = 16384;

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The first `most` bytes of the file at `path`; none when it cannot be opened.
std::optional<std::string> ReadUpTo(const std::string& path, std::size_t most) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text(most, '\0');
    std::size_t used = 0;
    bool failed = false;
    while (used < text.size()) {
        const ssize_t n = read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        failed = n < 0;
        if (n <= 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    if (failed) {
        return std::nullopt;
    }
    text.resize(used);
    return text;
}

}  // namespace

int MaxHelpersPerUserIn(std::string_view text) {
    int limit = DefaultMaxHelpersPerUser;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos ||
            Trimmed(line.substr(0, equals)) != Key) {
            continue;
        }
        const std::string_view value = Trimmed(line.substr(equals + 1));
        int number = 0;
        const auto [rest, failed] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        const bool whole = failed == std::errc() && rest == value.data() + value.size();
        limit = whole && number >= 1 && number <= MostHelpersPerUser ? number
                                                                     : DefaultMaxHelpersPerUser;
    }
    return limit;
}

std::string CaptureConfigurationPath() {
    return QUILLON_CAPTURE_CONFIGURATION;
}

int ReadMaxHelpersPerUser(const std::string& path) {
    const std::optional<std::string> text = ReadUpTo(path, MostConfigurationBytes);
    return text ? MaxHelpersPerUserIn(*text) : DefaultMaxHelpersPerUser;
}

std::optional<ProcessStatus> ProcessStatusIn(std::string_view text) {
    ProcessStatus status;
    bool named = false;
    bool owned = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, colon);
        line.remove_prefix(colon + 1);
        // The kernel separates a value from its key by one tab; a name may hold spaces.
        if (!line.empty() && line.front() == '\t') {
            line.remove_prefix(1);
        }
        if (key == "Name" && !named) {
            status.Name = std::string(line);
            named = true;
        } else if (key == "State") {
            // Z (zombie) and X (dead): the process ended and gave its memory back.
            status.Ended = !line.empty() && (line.front() == 'Z' || line.front() == 'X');
        } else if (key == "Uid" && !owned) {
            // The real uid comes first, then the effective, saved and file system ones.
            const std::string_view real = Trimmed(line.substr(0, line.find('\t')));
            const auto [rest, failed] =
                std::from_chars(real.data(), real.data() + real.size(), status.RealUid);
            if (failed != std::errc() || rest != real.data() + real.size() || real.empty()) {
                return std::nullopt;
            }
            owned = true;
        }
    }
    if (!named || !owned) {
        return std::nullopt;
    }
    return status;
}

std::optional<ProcessStatus> ReadProcessStatus(const std::string& path) {
    const std::optional<std::string> text = ReadUpTo(path, MostStatusBytes);
    return text ? ProcessStatusIn(*text) : std::nullopt;
}

std::optional<int> CountProcessesOf(const std::string& proc, uid_t uid, std::string_view name,
                                    std::string& error) {
    DIR* const folder = opendir(proc.c_str());
    if (folder == nullptr) {
        error = "cannot list the running processes in " + proc + ": " + std::strerror(errno);
        return std::nullopt;
    }
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string_view pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        // A process that ends meanwhile has no status any more and counts not.
        const std::optional<ProcessStatus> status =
            ReadProcessStatus(proc + "/" + std::string(pid) + "/status");
        if (status && !status->Ended && status->RealUid == uid && status->Name == name) {
            ++count;
        }
    }
    closedir(folder);
    return count;
}

// The helpers are counted among the running processes rather than by names or files they hold:
// a name in a shared namespace (an abstract unix socket) could be taken first by any other user,
// who would then block this user's captures, and a file would need a folder the helper may
// write. The real uid in /proc/PID/status is readable for every process, the helpers included
// (a file capability makes them non-dumpable, which hides /proc/PID/exe), and only the user's
// own processes carry it: another user cannot take the places, and a process of the user named
// as the helper only blocks that user himself.
bool WithinHelperLimit(const std::string& proc, uid_t uid, int limit, std::string& error) {
    if (uid == 0) {
        // Root could open the same packet rings without the helper.
        return true;
    }
    const std::optional<ProcessStatus> self = ReadProcessStatus(proc + "/self/status");
    if (!self) {
        error = "cannot read this process's own status in " + proc;
        return false;
    }
    // Helpers starting at the very same moment may let one more through: a bound, not a quota.
    const std::optional<int> running = CountProcessesOf(proc, uid, self->Name, error);
    if (!running) {
        return false;
    }
    if (*running > limit) {
        error = TooManyHelpersText(limit);
        return false;
    }
    return true;
}

std::string TooManyHelpersText(int limit) {
    return "too many captures at once: one user may run at most " + std::to_string(limit) +
           " capture helpers at a time (MaxHelpersPerUser in " + CaptureConfigurationPath() +
           "); stop another capture first";
}

}  // namespace quillon
