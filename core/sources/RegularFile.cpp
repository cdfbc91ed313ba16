#include "core/sources/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon {
namespace {

std::string KindText(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a named pipe (FIFO)"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "no regular file";
    return std::string("It is ") + kind + ", not a file; only regular files are read.";
}

}  // namespace

std::string NotRegularFileText(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return {};
    return KindText(status.st_mode);
}

FILE* OpenRegularFile(const std::string& path, std::string& error) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a terminal
    // named here never becomes the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "The file cannot be opened: " + std::string(std::strerror(errno));
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = "The file cannot be opened: " + std::string(std::strerror(errno));
        close(fd);
        return nullptr;
    }
    if (const std::string kind = KindText(status.st_mode); !kind.empty()) {
        error = kind;
        close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait; the stream reads as it always has.
    const int flags = fcntl(fd, F_GETFL);
    FILE* stream = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        error = "The file cannot be opened: " + std::string(std::strerror(errno));
        close(fd);
    }
    return stream;
}

}  // namespace quillon
