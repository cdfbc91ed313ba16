#pragma once
// A bounded queue between exactly one producer thread and one consumer thread, without locks:
// the producer never waits, it is told when the queue is full.

#include <atomic>
#include <cstddef>
#include <vector>

namespace quillon {

template <typename T>
class SpscQueue {
  public:
    // Room for `capacity` items, rounded up to a power of two (at least 2).
    explicit SpscQueue(std::size_t capacity) {
        std::size_t size = 2;
        while (size < capacity)
            size *= 2;
        slots_.resize(size);
        mask_ = size - 1;
    }

    std::size_t Capacity() const { return slots_.size(); }

    // Producer only: appends `item`; false, and nothing appended, when the queue is full.
    bool Push(const T& item) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tailCache_ == slots_.size()) {
            tailCache_ = tail_.load(std::memory_order_acquire);
            if (head - tailCache_ == slots_.size())
                return false;
        }
        slots_[head & mask_] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer only: moves up to `max` items, oldest first, to `out`; how many it moved.
    std::size_t Pop(T* out, std::size_t max) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        std::size_t n = head - tail;
        if (n > max)
            n = max;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = slots_[(tail + i) & mask_];
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Empties the queue; only while neither side is running.
    void Clear() {
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
        tailCache_ = 0;
    }

  private:
    std::vector<T> slots_;
    std::size_t mask_ = 0;
    // Each index on its own cache line, so the two threads do not fight over one line.
    alignas(64) std::atomic<std::size_t> head_{0};  // next slot the producer fills
    std::size_t tailCache_ = 0;                     // producer's last look at tail_
    alignas(64) std::atomic<std::size_t> tail_{0};  // next slot the consumer takes
};

}  // namespace quillon
