#pragma once
// Bytes in a ring, addressed by positions that only grow: position p lies at p % Capacity(). One
// thread writes at the content's end and moves its begin forward as the oldest content leaves.
// The ring's memory has its pages before the writer reaches them: all of them at once, or, for a
// ring too large to back at once, step by step on a preparing thread (Prepare), which also hands
// back the pages the content has left behind. A ring may instead be written (MapWritten): its bytes
// live in a memory file that the writer fills with system writes, which give the file pages
// without the kernel clearing them first as it clears every fresh page of anonymous memory; the
// readers see them through a mapping of the file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/store/PreparedMemory.h"

namespace quillon {

class MemoryRing {
  public:
    static constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max();

    MemoryRing() = default;
    ~MemoryRing();
    MemoryRing(const MemoryRing&) = delete;
    MemoryRing& operator=(const MemoryRing&) = delete;

    // A ring over `capacity` bytes of new memory with the first `backNow` bytes backed at once.
    // With `inSteps` positions from PreparedEnd() on wait for Prepare; otherwise every position
    // is usable now, the pages beyond `backNow` coming on first touch. False when the system
    // gives no memory.
    bool Map(std::size_t capacity, std::size_t backNow, bool inSteps);
    // A written ring over a memory file of `capacity` bytes, every position usable now; its
    // bytes are written with WriteThrough only. False when the system gives no memory file.
    bool MapWritten(std::size_t capacity);
    // A ring over `capacity` bytes at `data`, which the caller owns and which is usable at once.
    void Adopt(std::uint8_t* data, std::size_t capacity);

    std::int64_t Capacity() const { return capacity_; }
    bool InSteps() const { return inSteps_; }
    bool Written() const { return file_ >= 0; }
    // The byte at `position`; a range that starts there must not run past the ring's end.
    std::uint8_t* At(std::int64_t position) const { return data_ + position % capacity_; }
    // Copies `size` bytes (at most Capacity()) to or from `position`, across the ring's end.
    void Write(std::int64_t position, const std::uint8_t* bytes, std::size_t size);
    void Read(std::int64_t position, std::uint8_t* bytes, std::size_t size) const;
    // Writes `size` bytes (at most Capacity()) to `position` of a written ring, across its end,
    // with one system write per piece; where the system refuses, through the mapping instead.
    void WriteThrough(std::int64_t position, const std::uint8_t* bytes, std::size_t size);

    // The writer's: the content now lies at [begin, end).
    void SetContent(std::int64_t begin, std::int64_t end);
    std::int64_t ContentEnd() const { return end_.load(std::memory_order_relaxed); }
    // Positions before this one have their pages (Unbounded once every page has them for good).
    std::int64_t PreparedEnd() const { return prepared_.load(std::memory_order_acquire); }

    // The preparing thread's, for a ring in steps: hands back (with `handBack`) the whole steps
    // the content has left behind, then backs step after step until PreparedEnd() lies `ahead`
    // beyond the content's end, never further than one ring beyond what was handed back, so no
    // page is handed back while a position before PreparedEnd() lies on it. False when the
    // system has no pages left.
    bool Prepare(std::int64_t ahead, std::int64_t step, bool handBack);

  private:
    // Calls `range(from, to)` for the parts of the ring under positions [begin, end), which is at
    // most one ring long: one part, or two where it wraps.
    template <typename Range>
    void ForParts(std::int64_t begin, std::int64_t end, Range range) const;

    PreparedMemory mapping_;
    int file_ = -1;  // the memory file of a written ring
    std::uint8_t* data_ = nullptr;
    std::int64_t capacity_ = 0;
    bool inSteps_ = false;
    std::atomic<std::int64_t> begin_{0};
    std::atomic<std::int64_t> end_{0};
    std::atomic<std::int64_t> prepared_{0};
    std::int64_t handedBack_ = 0;  // the preparing thread's own
};

}  // namespace quillon
