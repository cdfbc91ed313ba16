#pragma once
// Readers of the process file system: which sockets a process holds (its fd links
// "socket:[INODE]"), when it started, its name and its command line. The root is a parameter so
// tests can point it at a tree of their own. A process that ended, or one of another user (unless
// we are root), simply reads as nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The inode of a socket link's text ("socket:[12345]"); 0 for any other text.
std::uint64_t SocketLinkInode(std::string_view link);

// Field 22 (start time, clock ticks after boot) of a /proc/PID/stat text, whose second field (the
// name in parentheses) may itself hold spaces and parentheses; nullopt when the text has no such
// field.
std::optional<std::uint64_t> StatStartTime(std::string_view stat);

// A /proc/PID/cmdline text (arguments ended by NUL bytes) with the NULs between arguments as
// spaces and the last one dropped.
std::string CommandLineText(std::string_view raw);

class ProcFs {
  public:
    // Most of a command line that is kept (for a tooltip); the rest is cut.
    static constexpr std::size_t MaxCommandLine = 4096;

    // Opens `root` (normally "/proc"); Ready() tells whether that worked.
    explicit ProcFs(std::string root = "/proc");
    ~ProcFs();
    ProcFs(const ProcFs&) = delete;
    ProcFs& operator=(const ProcFs&) = delete;

    bool Ready() const { return rootFd_ >= 0; }
    const std::string& Root() const { return root_; }

    // The process ids under the root (the numeric entries), in directory order.
    std::vector<int> Processes() const;
    // Calls `visit(fd, inode)` for each socket among `pid`'s open files; false when its fd folder
    // cannot be read (ended, or not ours to read).
    bool VisitSockets(int pid, const std::function<void(int fd, std::uint64_t inode)>& visit) const;
    // The socket inode open file `fd` of `pid` refers to; 0 when it is no socket or unreadable.
    std::uint64_t SocketOf(int pid, int fd) const;
    std::optional<std::uint64_t> StartTime(int pid) const;
    // The name the process gives itself (comm), without its line end.
    std::optional<std::string> Name(int pid) const;
    // The command line, arguments separated by spaces, at most MaxCommandLine bytes; empty for a
    // kernel thread or a process that cleared it.
    std::optional<std::string> CommandLine(int pid) const;

  private:
    // Up to `max` bytes of file `name` in `pid`'s folder.
    std::optional<std::string> ReadFile(int pid, const char* name, std::size_t max) const;

    std::string root_;
    int rootFd_ = -1;
};

}  // namespace quillon
