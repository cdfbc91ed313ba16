#pragma once
// A read-only view of packet bytes that never reads beyond its end: a field past the end reads
// as 0, and a sub-view past the end is empty. Every read of packet bytes goes through it.

#include <cstddef>
#include <cstdint>

namespace quillon {

class ByteView {
  public:
    constexpr ByteView() = default;
    constexpr ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    constexpr const std::uint8_t* data() const { return data_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr const std::uint8_t* begin() const { return data_; }
    constexpr const std::uint8_t* end() const { return data_ + size_; }

    // Byte at `pos`, or 0 when `pos` lies beyond the bytes that arrived.
    constexpr std::uint8_t U8(std::size_t pos) const { return pos < size_ ? data_[pos] : 0; }
    // Big-endian 16-bit field at `pos`; each missing byte reads as 0.
    constexpr std::uint16_t U16(std::size_t pos) const {
        return static_cast<std::uint16_t>((U8(pos) << 8) | U8(pos + 1));
    }
    // Bytes [from, to) clipped to the view; empty when `from` is at or beyond the end or to <=
    // from.
    constexpr ByteView Slice(std::size_t from, std::size_t to) const {
        if (to > size_)
            to = size_;
        if (from >= to)
            return ByteView(data_ + (from < size_ ? from : size_), 0);
        return ByteView(data_ + from, to - from);
    }
    // The first `n` bytes, clipped.
    constexpr ByteView First(std::size_t n) const { return Slice(0, n); }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quillon
