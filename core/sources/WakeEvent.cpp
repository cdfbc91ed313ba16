/*
 * Wraps an eventfd counter: Signal adds one to it, Clear reads it back to zero, and the descriptor
 * polls readable while the counter is above zero. Both the new and the adopted descriptor are
 * non-blocking, so Signal and Clear return at once instead of waiting on a full or empty counter.
 */
#include "core/sources/WakeEvent.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace quillon {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::WakeEvent(int fd) : fd_(fd) {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) {
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool WakeEvent::Signal() const {
    const std::uint64_t one = 1;
    ssize_t n = 0;
    while ((n = write(fd_, &one, sizeof one)) < 0 && errno == EINTR) {
    }
    // EAGAIN: the counter is at its limit, so the event is signalled already.
    return n == sizeof one || (n < 0 && errno == EAGAIN);
}

bool WakeEvent::IsEventDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[64] = {};
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == "anon_inode:[eventfd]";
}

void WakeEvent::Clear() const {
    std::uint64_t count = 0;
    // When the counter is already zero, read fails with EAGAIN and Clear does nothing.
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace quillon
