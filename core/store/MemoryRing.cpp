/*
 * Keeps packet bytes in a ring of fixed capacity addressed by ever-growing 64-bit positions, each
 * falling at position modulo capacity. ForParts splits a range that wraps past the end into two
 * pieces. The memory comes from a memory file, from a mapping that is either fully backed at once
 * or backed in steps, or from the caller. In steps, Prepare backs pages ahead of the content's end
 * and may hand back pages behind its begin. prepared_ records how far the backing reaches, and
 * becomes Unbounded once nothing more needs backing.
 */
#include "core/store/MemoryRing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillon {

MemoryRing::~MemoryRing() {
    mapping_.reset();
    if (file_ >= 0) {
        close(file_);
    }
}

bool MemoryRing::MapWritten(std::size_t capacity) {
    // On any failure the descriptor is closed and the ring's fields stay as they were.
    const int file = memfd_create("quillon-packets", MFD_CLOEXEC);
    if (file < 0) {
        return false;
    }
    if (ftruncate(file, static_cast<off_t>(capacity)) != 0) {
        close(file);
        return false;
    }
    mapping_ = PreparedMemory::MapFile(file, capacity);
    if (!mapping_) {
        close(file);
        return false;
    }
    file_ = file;
    data_ = mapping_.data();
    capacity_ = static_cast<std::int64_t>(capacity);
    inSteps_ = false;
    // The file's pages are all there once it is mapped, so Prepare has nothing to back.
    prepared_.store(Unbounded, std::memory_order_release);
    return true;
}

bool MemoryRing::Map(std::size_t capacity, std::size_t backNow, bool inSteps) {
    // With inSteps, only the first backNow bytes are backed now and prepared_ starts there.
    // Otherwise the whole ring counts as prepared.
    backNow = std::min(backNow, capacity);
    if (inSteps) {
        mapping_ = PreparedMemory::MapForSteps(capacity);
        if (!mapping_ || !mapping_.Back(0, backNow)) {
            mapping_.reset();
            return false;
        }
    } else {
        mapping_ = PreparedMemory::Map(capacity, backNow);
        if (!mapping_) {
            return false;
        }
    }
    data_ = mapping_.data();
    capacity_ = static_cast<std::int64_t>(capacity);
    inSteps_ = inSteps;
    prepared_.store(inSteps ? static_cast<std::int64_t>(backNow) : Unbounded,
                    std::memory_order_release);
    return true;
}

void MemoryRing::Adopt(std::uint8_t* data, std::size_t capacity) {
    data_ = data;
    capacity_ = static_cast<std::int64_t>(capacity);
    inSteps_ = false;
    // Memory given by the caller counts as fully prepared.
    prepared_.store(Unbounded, std::memory_order_release);
}

template <typename Range>
void MemoryRing::ForParts(std::int64_t begin, std::int64_t end, Range range) const {
    if (end <= begin) {
        return;
    }
    // Example: capacity 100, begin 290, end 320. from is 90, size is 30, and first is 10, giving
    // the pieces (90,100) and (0,20). Callers keep end - begin within capacity_, so the second
    // piece fits.
    const std::int64_t from = begin % capacity_;
    const std::int64_t size = end - begin;
    const std::int64_t first = std::min(size, capacity_ - from);
    range(from, from + first);
    if (first < size) {
        range(0, size - first);
    }
}

void MemoryRing::Write(std::int64_t position, const std::uint8_t* bytes, std::size_t size) {
    ForParts(position, position + static_cast<std::int64_t>(size),
             [&](std::int64_t from, std::int64_t to) {
                 std::memcpy(data_ + from, bytes, static_cast<std::size_t>(to - from));
                 bytes += to - from;
             });
}

void MemoryRing::Read(std::int64_t position, std::uint8_t* bytes, std::size_t size) const {
    ForParts(position, position + static_cast<std::int64_t>(size),
             [&](std::int64_t from, std::int64_t to) {
                 std::memcpy(bytes, data_ + from, static_cast<std::size_t>(to - from));
                 bytes += to - from;
             });
}

void MemoryRing::WriteThrough(std::int64_t position, const std::uint8_t* bytes, std::size_t size) {
    ForParts(position, position + static_cast<std::int64_t>(size),
             [&](std::int64_t from, std::int64_t to) {
                 std::size_t done = 0;
                 const auto piece = static_cast<std::size_t>(to - from);
                 // pwrite may write only part of the piece, so the loop resumes at the offset
                 // already reached.
                 while (done < piece) {
                     const ssize_t wrote =
                         pwrite(file_, bytes + done, piece - done, static_cast<off_t>(from) + done);
                     if (wrote > 0) {
                         done += static_cast<std::size_t>(wrote);
                     } else if (wrote < 0 && errno == EINTR) {
                         continue;
                     } else {
                         // Short of memory for the file's pages: the mapping takes the rest.
                         std::memcpy(data_ + from + done, bytes + done, piece - done);
                         done = piece;
                     }
                 }
                 bytes += piece;
             });
}

void MemoryRing::SetContent(std::int64_t begin, std::int64_t end) {
    // begin_ is stored before end_, both with release, to pair with the acquire loads in Prepare.
    begin_.store(begin, std::memory_order_release);
    end_.store(end, std::memory_order_release);
}

bool MemoryRing::Prepare(std::int64_t ahead, std::int64_t step, bool handBack) {
    std::int64_t prepared = prepared_.load(std::memory_order_relaxed);
    if (!inSteps_ || prepared == Unbounded) {
        return true;
    }
    if (handBack) {
        // The content never moves back: what lies before its begin is gone for good.
        const std::int64_t behind = begin_.load(std::memory_order_acquire) / step * step;
        if (behind > handedBack_) {
            // Capped at one ring past the last hand-back, so no position is handed back twice in
            // one call.
            ForParts(handedBack_, std::min(behind, handedBack_ + capacity_),
                     [this](std::int64_t from, std::int64_t to) {
                         mapping_.HandBack(static_cast<std::size_t>(from),
                                           static_cast<std::size_t>(to));
                     });
            handedBack_ = behind;
        }
    }
    // Beyond one ring past what was handed back, positions fall on pages still to be handed back.
    const std::int64_t most = handBack ? handedBack_ + capacity_ : capacity_;
    const std::int64_t wanted = end_.load(std::memory_order_acquire) + ahead;
    // Example: end 10000, ahead 4096, step 4096. wanted is 14096, which rounds up to 16384, and
    // the result is the smaller of that and most.
    const std::int64_t target = std::min(most, (wanted + step - 1) / step * step);
    // Each step is published as soon as it is backed. On a failure the method returns false, and
    // prepared_ stays at the last step that succeeded.
    while (prepared < target) {
        const std::int64_t next = std::min(target, prepared + step);
        bool backed = true;
        ForParts(prepared, next, [&](std::int64_t from, std::int64_t to) {
            backed = backed &&
                     mapping_.Back(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
        });
        if (!backed) {
            return false;
        }
        prepared = next;
        prepared_.store(prepared, std::memory_order_release);
    }
    if (!handBack && prepared >= capacity_) {
        // Every page has been backed once, and none is handed back: the ring is ready for good.
        prepared_.store(Unbounded, std::memory_order_release);
    }
    return true;
}

}  // namespace quillon
