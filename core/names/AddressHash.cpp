#include "core/names/AddressHash.h"

#include <cstring>
#include <random>

namespace quillon {

namespace {

std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

}  // namespace

std::size_t AddressHash::operator()(const IpAddress& address) const noexcept {
    std::uint64_t front = 0;
    std::uint64_t back = 0;
    std::memcpy(&front, address.Bytes.data(), sizeof front);
    std::memcpy(&back, address.Bytes.data() + sizeof front, sizeof back);
    return static_cast<std::size_t>(Mix(Mix(front ^ Seed) ^ back ^ (Seed >> 7)) + address.Version);
}

std::uint64_t AddressHash::RandomSeed() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace quillon
