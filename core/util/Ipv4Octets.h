#pragma once
#include <array>
#include <cstdint>

namespace quillon {

// Four address octets, most significant first.
using Ipv4Octets = std::array<std::uint8_t, 4>;

}  // namespace quillon
