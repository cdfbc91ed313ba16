#pragma once
// A cursor over packet bytes where every read is checked: a read that does not fit before the
// end fails and leaves the cursor where it was, so no read goes past the bytes that arrived.

#include <cstddef>
#include <cstdint>

#include "core/util/ByteView.h"

namespace quillon {

class ByteReader {
  public:
    // Reads `bytes` from `pos` up to `end` (clipped to the bytes there are).
    ByteReader(ByteView bytes, std::size_t pos, std::size_t end)
        : bytes_(bytes), pos_(pos), end_(end < bytes.size() ? end : bytes.size()) {}

    std::size_t Pos() const { return pos_; }
    std::size_t End() const { return end_; }
    std::size_t Left() const { return pos_ < end_ ? end_ - pos_ : 0; }
    bool Has(std::size_t n) const { return pos_ <= end_ && n <= end_ - pos_; }
    ByteView Bytes() const { return bytes_; }

    bool U8(std::uint8_t& value) { return Read(1, value); }
    bool U16(std::uint16_t& value) { return Read(2, value); }
    bool U24(std::uint32_t& value) { return Read(3, value); }
    bool U32(std::uint32_t& value) { return Read(4, value); }
    bool U64(std::uint64_t& value) { return Read(8, value); }
    bool Skip(std::size_t n) {
        if (!Has(n))
            return false;
        pos_ += n;
        return true;
    }
    // `n` bytes as a view, moving past them.
    bool Take(std::size_t n, ByteView& out) {
        if (!Has(n))
            return false;
        out = ByteView(bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    // A QUIC variable-length integer (RFC 9000 section 16).
    bool VarInt(std::uint64_t& value) {
        if (!Has(1))
            return false;
        const std::size_t length = std::size_t{1} << (bytes_.data()[pos_] >> 6);
        if (!Has(length))
            return false;
        value = bytes_.data()[pos_] & 0x3F;
        for (std::size_t i = 1; i < length; ++i)
            value = (value << 8) | bytes_.data()[pos_ + i];
        pos_ += length;
        return true;
    }

  private:
    template <typename T>
    bool Read(std::size_t n, T& value) {
        if (!Has(n))
            return false;
        T v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = static_cast<T>((v << 8) | bytes_.data()[pos_ + i]);
        value = v;
        pos_ += n;
        return true;
    }

    ByteView bytes_;
    std::size_t pos_;
    std::size_t end_;
};

}  // namespace quillon
