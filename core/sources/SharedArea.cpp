/*
 * Makes or takes over a block of memory backed by a memfd, maps it read-write and shared, and
 * unmaps and closes it on destruction. Create sets the size before it adds the seals, because the
 * shrink and grow seals forbid any later ftruncate. Adopt checks a descriptor that came from
 * elsewhere with CheckSealedArea before it maps it. Both close the descriptor on any failure and
 * put the failed step and the system's text in error.
 */
#include "core/sources/SharedArea.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

// Every area must carry all three seals. F_SEAL_SEAL keeps either process from adding seals later.
constexpr int RequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::string SystemText(int code) {
    return std::strerror(code);
}

// Maps the whole area with its pages in place: frames are then written and read without a page
// fault each time the ring reaches a page for the first time.
void* Map(int fd, std::size_t bytes) {
    return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
}

}  // namespace

std::unique_ptr<SharedArea> SharedArea::Create(std::size_t bytes, std::string& error) {
    // Without MFD_ALLOW_SEALING the later F_ADD_SEALS would be refused. The name only labels the
    // file and is no path.
    const int fd = memfd_create("quillon-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = "memfd_create: " + SystemText(errno);
        return nullptr;
    }
    // The order is needed: ftruncate grows the empty memfd to the wanted size, and only after that
    // do the seals fix the size.
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
        fcntl(fd, F_ADD_SEALS, RequiredSeals) != 0) {
        error = "sealing the shared area: " + SystemText(errno);
        close(fd);
        return nullptr;
    }
    void* data = Map(fd, bytes);
    // mmap reports failure with MAP_FAILED, not with a null pointer.
    if (data == MAP_FAILED) {
        error = "mapping the shared area: " + SystemText(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedArea>(new SharedArea(fd, data, bytes));
}

std::unique_ptr<SharedArea> SharedArea::Adopt(int fd, std::size_t bytes, std::string& error) {
    int code = 0;
    // The error code is not needed here, since error already holds the reason.
    if (!CheckSealedArea(fd, bytes, error, code)) {
        close(fd);
        return nullptr;
    }
    void* data = Map(fd, bytes);
    if (data == MAP_FAILED) {
        error = "mapping the shared area: " + SystemText(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedArea>(new SharedArea(fd, data, bytes));
}

SharedArea::~SharedArea() {
    munmap(data_, size_);
    close(fd_);
}

bool CheckSealedArea(int fd, std::size_t bytes, std::string& error, int& code) {
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        code = errno;
        error = "the shared area cannot be sealed: " + SystemText(code);
        return false;
    }
    // All three seals must be present; further seals, such as against writing, are accepted.
    if ((seals & RequiredSeals) != RequiredSeals) {
        code = EINVAL;
        error = "the shared area is not sealed against shrinking, growing and further seals";
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        code = errno;
        error = "the shared area cannot be examined: " + SystemText(code);
        return false;
    }
    // The size must match exactly, so an area that is larger than expected is refused as well.
    if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) != bytes) {
        code = EINVAL;
        error = "the shared area is " + std::to_string(status.st_size) + " bytes, not " +
                std::to_string(bytes);
        return false;
    }
    return true;
}

}  // namespace quillon
