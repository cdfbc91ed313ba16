#pragma once
// A hash of addresses for the name tables. The addresses come from the network, so each hash
// carries a random key of its own (SipHash-1-3): nobody can choose addresses that all land in one
// bucket.

#include <cstddef>
#include <cstdint>

#include "core/util/IpAddress.h"
#include "core/util/SipHash.h"

namespace quillon {

struct AddressHash {
    SipKey Key = FreshHashKey();

    // noexcept: the maps then need not keep each key's hash beside it.
    std::size_t operator()(const IpAddress& address) const noexcept;
};

}  // namespace quillon
