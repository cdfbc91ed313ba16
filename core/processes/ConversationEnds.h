#pragma once
// The two ends of a TCP or UDP conversation as the owner lookup takes them: protocol, and each
// end's address and port. Which end is A does not matter here; results are kept under the key as
// given.

#include <cstddef>
#include <cstdint>
#include <functional>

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
        // FNV-1a over the fields that make the key; the addresses' unused bytes are zero.
        std::uint64_t hash = 14695981039346656037ull;
        const auto mix = [&hash](const std::uint8_t* bytes, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) {
                hash ^= bytes[i];
                hash *= 1099511628211ull;
            }
        };
        const std::uint8_t head[6] = {
            key.Protocol,
            key.A.Address.Version,
            key.B.Address.Version,
            static_cast<std::uint8_t>(key.A.Port >> 8),
            static_cast<std::uint8_t>(key.A.Port),
            static_cast<std::uint8_t>(key.B.Port >> 8),
        };
        mix(head, sizeof head);
        const std::uint8_t low = static_cast<std::uint8_t>(key.B.Port);
        mix(&low, 1);
        mix(key.A.Address.Bytes.data(), key.A.Address.Size());
        mix(key.B.Address.Bytes.data(), key.B.Address.Size());
        return static_cast<std::size_t>(hash);
    }
};

}  // namespace quillon
