#include "core/sources/HelperLimit.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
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

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return DefaultMaxHelpersPerUser;
    }
    std::string text(MostConfigurationBytes, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t n = read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(used);
    return MaxHelpersPerUserIn(text);
}

// A place is an abstract unix socket named after the user and the place's number. It needs no
// file: the helper runs as the user with only the right to capture, so it could create nothing
// in a folder the user may not write, and a lock file in one the user may write could be
// removed or replaced by the user. The kernel releases the name the moment the process ends,
// killed included, so a crashed helper never keeps its place. The names live in the network
// namespace, the one whose interfaces the helper captures.
std::unique_ptr<HelperSlot> HelperSlot::Take(uid_t uid, int limit, std::string& error) {
    if (uid == 0) {
        // Root could open the same packet rings without the helper.
        return std::unique_ptr<HelperSlot>(new HelperSlot(-1));
    }
    for (int slot = 0; slot < limit; ++slot) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error =
                "no socket for the capture helper's place: " + std::string(std::strerror(errno));
            return nullptr;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name =
            "quillon-capture-" + std::to_string(uid) + "-" + std::to_string(slot);
        // The first byte stays 0: an abstract name.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            return std::unique_ptr<HelperSlot>(new HelperSlot(fd));
        }
        const int code = errno;
        close(fd);
        if (code != EADDRINUSE) {
            error =
                "cannot take a place for the capture helper: " + std::string(std::strerror(code));
            return nullptr;
        }
    }
    error = TooManyHelpersText(limit);
    return nullptr;
}

HelperSlot::~HelperSlot() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string TooManyHelpersText(int limit) {
    return "too many captures at once: one user may run at most " + std::to_string(limit) +
           " capture helpers at a time (MaxHelpersPerUser in " + CaptureConfigurationPath() +
           "); stop another capture first";
}

}  // namespace quillon
