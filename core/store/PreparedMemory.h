#pragma once
// A block of private anonymous memory whose pages are faulted in before it is used, so the thread
// that fills it later never waits for the kernel to find and clear a page; or a mapping of a
// memory file, whose pages its writes bring.

#include <cstddef>
#include <cstdint>

namespace quillon {

class PreparedMemory {
  public:
    PreparedMemory() = default;
    ~PreparedMemory();
    PreparedMemory(PreparedMemory&& other) noexcept;
    PreparedMemory& operator=(PreparedMemory&& other) noexcept;
    PreparedMemory(const PreparedMemory&) = delete;
    PreparedMemory& operator=(const PreparedMemory&) = delete;

    // Maps `bytes` bytes (contents zero) from a huge page's boundary on, asks for huge pages, and
    // backs the first `prepareBytes` (at most `bytes`) with pages now; the rest gets its pages on
    // first touch. Empty when the system gives no such mapping or no pages for the prepared part.
    static PreparedMemory Map(std::size_t bytes, std::size_t prepareBytes);
    // Maps `bytes` bytes (contents zero) from a huge page's boundary on, whose pages (huge ones
    // where the system has them) come only as Back asks for them, without reserving the whole
    // size up front. Empty when the system gives no such mapping.
    static PreparedMemory MapForSteps(std::size_t bytes);

    // Maps the `bytes` bytes of the memory file `file` shared, for reading and writing; the file
    // stays the caller's. Empty when the system gives no such mapping.
    static PreparedMemory MapFile(int file, std::size_t bytes);

    // Backs the pages of [from, to) (clipped to the block, rounded out to whole pages) now;
    // false when the system has no pages for them.
    bool Back(std::size_t from, std::size_t to);
    // Hands the whole pages inside [from, to) back to the system; they read as zero afterwards.
    void HandBack(std::size_t from, std::size_t to);

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Unmaps the block; it is empty afterwards.
    void reset();

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quillon
