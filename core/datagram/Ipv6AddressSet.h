#pragma once
// The host's own IPv6 addresses as a small sorted set, tested once or twice per datagram.

#include <array>
#include <cstdint>
#include <vector>

namespace quillon {

using Ipv6Bytes = std::array<std::uint8_t, 16>;

class Ipv6AddressSet {
  public:
    Ipv6AddressSet() = default;
    // The set of `addresses`, duplicates dropped.
    explicit Ipv6AddressSet(std::vector<Ipv6Bytes> addresses);

    // True when the 16 bytes at `address` are one of the set's addresses; `address` must hold 16.
    bool Contains(const std::uint8_t* address) const;
    bool Contains(const Ipv6Bytes& address) const { return Contains(address.data()); }

    const std::vector<Ipv6Bytes>& Addresses() const { return addresses_; }
    bool empty() const { return addresses_.empty(); }
    std::size_t size() const { return addresses_.size(); }

    friend bool operator==(const Ipv6AddressSet& a, const Ipv6AddressSet& b) {
        return a.addresses_ == b.addresses_;
    }
    friend bool operator!=(const Ipv6AddressSet& a, const Ipv6AddressSet& b) { return !(a == b); }

  private:
    // The addresses as two 64-bit words each, in memory order, for the per-datagram test.
    struct Words {
        std::uint64_t First;
        std::uint64_t Second;
    };
    std::vector<Ipv6Bytes> addresses_;  // sorted, unique
    std::vector<Words> words_;
};

}  // namespace quillon
