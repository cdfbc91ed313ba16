/*
 * Reads the process file system through one directory descriptor opened at construction, so every
 * later lookup is an openat or readlinkat relative to it. Each reader answers with nothing (an
 * empty list, false, 0 or nullopt) when that root could not be opened. Listing keeps the numeric
 * entries, socket lookups keep only fd links of the form socket:[N], and file reads are capped by
 * a byte limit before the small parsers turn stat, comm and cmdline text into values.
 */
#include "core/processes/ProcFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace quillon {

namespace {

// Parses a whole text of decimal digits; nullopt for anything else.
template <typename T>
std::optional<T> Decimal(std::string_view text) {
    T value{};
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to reach the end rejects texts such as "12a" or "1 2", which from_chars
    // alone would read as 12 or 1; a value too large for T fails with result_out_of_range.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Reads up to `max` bytes from `fd`, which it closes.
std::optional<std::string> ReadAll(int fd, std::size_t max) {
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    while (text.size() < max) {
        // Each read is capped so the text never passes max: with max 5000 the first read asks for
        // 4096, the second for 904, and the loop then stops even if the file holds more.
        const std::size_t want = std::min(sizeof chunk, max - text.size());
        const ssize_t got = read(fd, chunk, want);
        // An interrupted read is retried; any other error closes fd and gives nullopt, so a partly
        // read text is not returned.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

}  // namespace

std::uint64_t SocketLinkInode(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    // The link must be longer than the prefix plus the closing bracket, so "socket:[]" gives 0;
    // the digits then run from after '[' to before ']', and non-digits between them also give 0.
    if (link.size() <= prefix.size() + 1 || link.substr(0, prefix.size()) != prefix ||
        link.back() != ']')
        return 0;
    return Decimal<std::uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1))
        .value_or(0);
}

std::optional<std::uint64_t> StatStartTime(std::string_view stat) {
    // The name ends at the last ')': it may hold ')' itself, nothing after it can.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::size_t at = close + 1;
    // Fields after the name start at 3 (state); the start time is field 22.
    for (int field = 3; field <= 22; ++field) {
        while (at < stat.size() && stat[at] == ' ')
            ++at;
        std::size_t end = at;
        while (end < stat.size() && stat[end] != ' ' && stat[end] != '\n')
            ++end;
        // Nothing left before field 22 means a cut or malformed stat text, which gives nullopt
        // rather than a wrong field.
        if (end == at)
            return std::nullopt;
        if (field == 22)
            return Decimal<std::uint64_t>(stat.substr(at, end - at));
        at = end;
    }
    return std::nullopt;
}

std::string CommandLineText(std::string_view raw) {
    // Trailing NULs go first, so the last argument's terminator does not become a trailing space;
    // an empty raw text gives an empty string.
    while (!raw.empty() && raw.back() == '\0')
        raw.remove_suffix(1);
    std::string text(raw);
    for (char& c : text) {
        if (c == '\0')
            c = ' ';
    }
    return text;
}

ProcFs::ProcFs(std::string root) : root_(std::move(root)) {
    // A failed open leaves rootFd_ at -1, which every reader below checks.
    rootFd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

ProcFs::~ProcFs() {
    if (rootFd_ >= 0)
        close(rootFd_);
}

std::vector<int> ProcFs::Processes() const {
    std::vector<int> pids;
    if (rootFd_ < 0)
        return pids;
    // A descriptor of our own for the listing: closedir closes it, never the root's.
    const int fd = openat(rootFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return pids;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return pids;
    }
    while (const dirent* entry = readdir(dir)) {
        // Only whole positive decimals are kept, so ".", ".." and named entries such as "self" are
        // skipped.
        if (const auto pid = Decimal<int>(entry->d_name); pid && *pid > 0)
            pids.push_back(*pid);
    }
    closedir(dir);
    return pids;
}

bool ProcFs::VisitSockets(int pid,
                          const std::function<void(int fd, std::uint64_t inode)>& visit) const {
    if (rootFd_ < 0)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "%d/fd", pid);
    const int fd = openat(rootFd_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    char link[64];
    while (const dirent* entry = readdir(dir)) {
        const auto number = Decimal<int>(entry->d_name);
        if (!number)
            continue;
        // Links are read relative to the listing's own descriptor, so the pid folder is not opened
        // again for each file.
        const ssize_t size = readlinkat(dirfd(dir), entry->d_name, link, sizeof link);
        // A link that fills the 64-byte buffer may be cut, so it is skipped rather than parsed; a
        // socket link with a 64-bit inode is at most 29 bytes.
        if (size <= 0 || static_cast<std::size_t>(size) >= sizeof link)
            continue;
        if (const std::uint64_t inode =
                SocketLinkInode(std::string_view(link, static_cast<std::size_t>(size))))
            visit(*number, inode);
    }
    closedir(dir);
    // True means the folder was listed, even when it held no sockets or some links could not be
    // read.
    return true;
}

std::uint64_t ProcFs::SocketOf(int pid, int fd) const {
    if (rootFd_ < 0)
        return 0;
    char path[48];
    std::snprintf(path, sizeof path, "%d/fd/%d", pid, fd);
    char link[64];
    const ssize_t size = readlinkat(rootFd_, path, link, sizeof link);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof link)
        return 0;
    return SocketLinkInode(std::string_view(link, static_cast<std::size_t>(size)));
}

std::optional<std::string> ProcFs::ReadFile(int pid, const char* name, std::size_t max) const {
    if (rootFd_ < 0)
        return std::nullopt;
    char path[48];
    std::snprintf(path, sizeof path, "%d/%s", pid, name);
    return ReadAll(openat(rootFd_, path, O_RDONLY | O_CLOEXEC), max);
}

std::optional<std::uint64_t> ProcFs::StartTime(int pid) const {
    // A stat text cut at 1024 bytes before field 22 parses as nullopt.
    const auto stat = ReadFile(pid, "stat", 1024);
    if (!stat)
        return std::nullopt;
    return StatStartTime(*stat);
}

std::optional<std::string> ProcFs::Name(int pid) const {
    auto name = ReadFile(pid, "comm", 64);
    // Only the one line end is removed; an empty read stays empty.
    if (name && !name->empty() && name->back() == '\n')
        name->pop_back();
    return name;
}

std::optional<std::string> ProcFs::CommandLine(int pid) const {
    const auto raw = ReadFile(pid, "cmdline", MaxCommandLine);
    if (!raw)
        return std::nullopt;
    return CommandLineText(*raw);
}

}  // namespace quillon
