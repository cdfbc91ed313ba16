#pragma once
// The two ends of a TCP or UDP conversation as the owner lookup takes them: protocol, and each
// end's address and port. Which end is A does not matter here; results are kept under the key as
// given.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/util/IpAddress.h"
#include "core/util/SipHash.h"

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
        // Any sender picks the ends: hashed under this run's key, so none can pick ends that
        // collide. Both addresses whole (an IPv4 address's unused bytes are zero).
        std::uint8_t bytes[5 + 2 * 2 + 2 * 16];
        bytes[0] = key.Protocol;
        bytes[1] = key.A.Address.Version;
        bytes[2] = key.B.Address.Version;
        std::memcpy(bytes + 3, &key.A.Port, 2);
        std::memcpy(bytes + 5, &key.B.Port, 2);
        std::memcpy(bytes + 7, key.A.Address.Bytes.data(), 16);
        std::memcpy(bytes + 23, key.B.Address.Bytes.data(), 16);
        return static_cast<std::size_t>(TrafficHash(bytes, 39));
    }
};

}  // namespace quillon
