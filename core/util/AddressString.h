#pragma once
// A dotted IPv4 address text ("255.255.255.255" at most) held inline in 16 bytes, so records and
// the worker never allocate for it.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace quillon {

class AddressString {
  public:
    static constexpr std::size_t Capacity = 15;

    AddressString() = default;
    // Keeps at most `Capacity` characters of `text`.
    explicit AddressString(std::string_view text) { Assign(text); }

    void Assign(std::string_view text) {
        const std::size_t n = std::min(text.size(), Capacity);
        std::memcpy(chars_, text.data(), n);
        std::memset(chars_ + n, 0, sizeof chars_ - n);
    }
    std::string_view view() const { return std::string_view(chars_, strnlen(chars_, Capacity)); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return chars_[0] == '\0'; }

    friend bool operator==(const AddressString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(std::string_view a, const AddressString& b) { return a == b.view(); }
    friend bool operator==(const AddressString& a, const AddressString& b) {
        return std::memcmp(a.chars_, b.chars_, sizeof a.chars_) == 0;
    }
    friend bool operator!=(const AddressString& a, std::string_view b) { return !(a == b); }

  private:
    char chars_[Capacity + 1] = {};
};

}  // namespace quillon
