#include "core/datagram/Ipv6AddressSet.h"

#include <algorithm>
#include <cstring>

namespace quillon {

Ipv6AddressSet::Ipv6AddressSet(std::vector<Ipv6Bytes> addresses)
    : addresses_(std::move(addresses)) {
    std::sort(addresses_.begin(), addresses_.end());
    addresses_.erase(std::unique(addresses_.begin(), addresses_.end()), addresses_.end());
}

bool Ipv6AddressSet::Contains(const std::uint8_t* address) const {
    // A host has a handful of addresses: a binary search over them costs two or three compares.
    const auto at = std::lower_bound(addresses_.begin(), addresses_.end(), address,
                                     [](const Ipv6Bytes& held, const std::uint8_t* wanted) {
                                         return std::memcmp(held.data(), wanted, 16) < 0;
                                     });
    return at != addresses_.end() && std::memcmp(at->data(), address, 16) == 0;
}

}  // namespace quillon
