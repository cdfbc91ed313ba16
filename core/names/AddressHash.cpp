/*
 * Hashes an address with SipHash-1-3 under this hash's own key, over its version byte followed by
 * its bytes.
 */
#include "core/names/AddressHash.h"

#include <cstring>

namespace quillon {

std::size_t AddressHash::operator()(const IpAddress& address) const noexcept {
    std::uint8_t bytes[17];
    // With the version byte in front, equal bytes under different versions hash apart.
    bytes[0] = address.Version;
    std::memcpy(bytes + 1, address.Bytes.data(), address.Size());
    return static_cast<std::size_t>(SipHash13(Key, bytes, 1 + address.Size()));
}

}  // namespace quillon
