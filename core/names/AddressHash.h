#pragma once
// A hash of addresses for the name tables. The addresses come from the network, so each hash
// carries a random key of its own: nobody can choose addresses that all land in one bucket.

#include <cstddef>
#include <cstdint>

#include "core/util/IpAddress.h"

namespace quillon {

struct AddressHash {
    std::uint64_t Seed = RandomSeed();

    // noexcept: the maps then need not keep each key's hash beside it.
    std::size_t operator()(const IpAddress& address) const noexcept;
    // A key from the system's random source.
    static std::uint64_t RandomSeed();
};

}  // namespace quillon
