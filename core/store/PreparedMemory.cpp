#include "core/store/PreparedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quillon {

namespace {

// Faults in [data, data + bytes) for writing; false when the system has no pages for it. The
// kernel does it in one call where it knows how (Linux 5.14 and later); otherwise one write per
// page does the same.
bool Populate(std::uint8_t* data, std::size_t bytes) {
    if (bytes == 0) {
        return true;
    }
#ifdef MADV_POPULATE_WRITE
    if (madvise(data, bytes, MADV_POPULATE_WRITE) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        return false;
    }
#endif
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < bytes; at += page) {
        // A volatile store: the compiler may not drop it as a write of the zero already there.
        static_cast<volatile std::uint8_t*>(data)[at] = 0;
    }
    return true;
}

}  // namespace

PreparedMemory::~PreparedMemory() {
    reset();
}

PreparedMemory::PreparedMemory(PreparedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PreparedMemory& PreparedMemory::operator=(PreparedMemory&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

PreparedMemory PreparedMemory::Map(std::size_t bytes, std::size_t prepareBytes) {
    PreparedMemory memory;
    if (bytes == 0) {
        return memory;
    }
    void* const mapped =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return memory;
    }
    memory.data_ = static_cast<std::uint8_t*>(mapped);
    memory.size_ = bytes;
#ifdef MADV_HUGEPAGE
    // Fewer, larger pages: fewer faults to prepare them and fewer TLB misses to fill them. Only a
    // hint; systems without transparent huge pages refuse it and keep small pages.
    madvise(mapped, bytes, MADV_HUGEPAGE);
#endif
    if (!Populate(memory.data_, std::min(prepareBytes, bytes))) {
        memory.reset();
    }
    return memory;
}

void PreparedMemory::reset() {
    if (data_ != nullptr) {
        munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace quillon
