#include "core/store/PreparedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace quillon {

namespace {

constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

// Maps `bytes` bytes of private anonymous memory with `flags` from a huge page's boundary on, so
// every whole huge page inside can be one large page; a block smaller than one is mapped as it
// comes. Null when the system gives no such mapping.
std::uint8_t* MapAligned(std::size_t bytes, int flags) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (bytes + page - 1) / page * page;
    const std::size_t slack = bytes >= HugePageBytes ? HugePageBytes : 0;
    void* const mapped = mmap(nullptr, pages + slack, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned =
        slack == 0 ? start : (start + HugePageBytes - 1) & ~std::uintptr_t{HugePageBytes - 1};
    const std::size_t head = aligned - start;
    if (head != 0) {
        munmap(mapped, head);
    }
    if (slack - head != 0) {
        munmap(reinterpret_cast<void*>(aligned + pages), slack - head);
    }
    return reinterpret_cast<std::uint8_t*>(aligned);
}

// Asks for huge pages over [data, data + bytes). On a virtual machine a small page costs its
// first touch from user space far more than the copy into it (the host maps it then, page by
// page), so large pages save the worker most of its time per byte; fewer faults also make the
// memory quicker to back. Only a hint: systems without transparent huge pages refuse it and keep
// small pages.
void AskForHugePages(std::uint8_t* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    madvise(data, bytes, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Faults in [data, data + bytes) for writing; false when the system has no pages for it. The
// kernel does it in one call where it knows how (Linux 5.14 and later); otherwise one write per
// page does the same, an atomic one that keeps whatever another thread stores there meanwhile.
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
        // An atomic or of zero: a write the compiler may not drop, which leaves the byte as it is.
        __atomic_fetch_or(data + at, std::uint8_t{0}, __ATOMIC_RELAXED);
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
    memory.data_ = MapAligned(bytes, MAP_PRIVATE | MAP_ANONYMOUS);
    if (memory.data_ == nullptr) {
        return memory;
    }
    memory.size_ = bytes;
    AskForHugePages(memory.data_, bytes);
    if (!Populate(memory.data_, std::min(prepareBytes, bytes))) {
        memory.reset();
    }
    return memory;
}

PreparedMemory PreparedMemory::MapForSteps(std::size_t bytes) {
    PreparedMemory memory;
    if (bytes == 0) {
        return memory;
    }
    memory.data_ = MapAligned(bytes, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE);
    if (memory.data_ == nullptr) {
        return memory;
    }
    memory.size_ = bytes;
    // The steps are backed on the preparing thread, ahead of the worker: there a huge page that
    // takes the kernel a while to find delays nobody.
    AskForHugePages(memory.data_, bytes);
    return memory;
}

PreparedMemory PreparedMemory::MapFile(int file, std::size_t bytes) {
    PreparedMemory memory;
    if (bytes == 0) {
        return memory;
    }
    void* const mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped != MAP_FAILED) {
        memory.data_ = static_cast<std::uint8_t*>(mapped);
        memory.size_ = bytes;
    }
    return memory;
}

bool PreparedMemory::Back(std::size_t from, std::size_t to) {
    to = std::min(to, size_);
    if (data_ == nullptr || from >= to) {
        return true;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t first = from / page * page;
    return Populate(data_ + first, to - first);
}

void PreparedMemory::HandBack(std::size_t from, std::size_t to) {
    to = std::min(to, size_);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t first = (from + page - 1) / page * page;
    const std::size_t last = to / page * page;
    if (data_ != nullptr && first < last) {
        madvise(data_ + first, last - first, MADV_DONTNEED);
    }
}

void PreparedMemory::reset() {
    if (data_ != nullptr) {
        munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace quillon
