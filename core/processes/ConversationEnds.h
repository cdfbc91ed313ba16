#pragma once
// The two ends of a TCP or UDP conversation as the owner lookup takes them: protocol, and each
// end's address and port. Which end is A does not matter here; results are kept under the key as
// given.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/util/IpAddress.h"

namespace quillon {

constexpr std::uint8_t OwnerProtocolTcp = 6;
constexpr std::uint8_t OwnerProtocolUdp = 17;

struct Endpoint {
    IpAddress Address;
    std::uint16_t Port = 0;

    friend bool operator==(const Endpoint& a, const Endpoint& b) {
        return a.Port == b.Port && a.Address == b.Address;
    }
    friend bool operator!=(const Endpoint& a, const Endpoint& b) { return !(a == b); }
};

struct ConversationEnds {
    std::uint8_t Protocol = OwnerProtocolTcp;  // OwnerProtocolTcp or OwnerProtocolUdp
    Endpoint A;
    Endpoint B;

    friend bool operator==(const ConversationEnds& a, const ConversationEnds& b) {
        return a.Protocol == b.Protocol && a.A == b.A && a.B == b.B;
    }
};

struct ConversationEndsHash {
    std::size_t operator()(const ConversationEnds& key) const {
        // Ports, protocol and versions in one word, then each address as two words, mixed in by
        // multiplication; the unused bytes of an IPv4 address are zero.
        std::uint64_t hash = std::uint64_t{key.Protocol} | std::uint64_t{key.A.Port} << 8 |
                             std::uint64_t{key.B.Port} << 24 |
                             std::uint64_t{key.A.Address.Version} << 40 |
                             std::uint64_t{key.B.Address.Version} << 48;
        for (const IpAddress* address : {&key.A.Address, &key.B.Address}) {
            for (std::size_t half = 0; half < 2; ++half) {
                std::uint64_t word;
                std::memcpy(&word, address->Bytes.data() + 8 * half, sizeof word);
                hash = (hash ^ word) * 0x9e3779b97f4a7c15ull;
                hash ^= hash >> 32;
            }
        }
        return static_cast<std::size_t>(hash);
    }
};

}  // namespace quillon
