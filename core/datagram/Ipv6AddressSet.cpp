/*
 * Keeps the addresses sorted and unique, alongside each address's two 8-byte halves. Contains
 * compares the halves one by one for small sets and binary-searches the sorted bytes for larger
 * ones.
 */
#include "core/datagram/Ipv6AddressSet.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

// Sets of up to 16 addresses use the linear word comparison.
constexpr std::size_t LinearLimit = 16;

}  // namespace

Ipv6AddressSet::Ipv6AddressSet(std::vector<Ipv6Bytes> addresses)
    : addresses_(std::move(addresses)) {
    // Sorting is needed for lower_bound in Contains, and it also lets operator== match sets
    // whatever order their addresses came in.
    std::sort(addresses_.begin(), addresses_.end());
    addresses_.erase(std::unique(addresses_.begin(), addresses_.end()), addresses_.end());
    for (const Ipv6Bytes& address : addresses_) {
        Words w;
        // The halves are only compared for equality, so their byte order in the words does not
        // matter. memcpy reads them without alignment needs.
        std::memcpy(&w.First, address.data(), 8);
        std::memcpy(&w.Second, address.data() + 8, 8);
        words_.push_back(w);
    }
}

bool Ipv6AddressSet::Contains(const std::uint8_t* address) const {
    // A host has a handful of addresses: comparing two words with each is quicker than a search.
    if (words_.size() <= LinearLimit) {
        Words wanted;
        std::memcpy(&wanted.First, address, 8);
        std::memcpy(&wanted.Second, address + 8, 8);
        for (const Words& w : words_) {
            if (w.First == wanted.First && w.Second == wanted.Second) {
                return true;
            }
        }
        return false;
    }
    // memcmp's unsigned byte order matches the std::array ordering used by std::sort, so the
    // search agrees with the sort.
    const auto at = std::lower_bound(addresses_.begin(), addresses_.end(), address,
                                     [](const Ipv6Bytes& held, const std::uint8_t* wanted) {
                                         return std::memcmp(held.data(), wanted, 16) < 0;
                                     });
    return at != addresses_.end() && std::memcmp(at->data(), address, 16) == 0;
}

}  // namespace quillon
