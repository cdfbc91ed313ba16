#pragma once
// Which parser reads which payload: DNS responses by their port, TLS and HTTP requests by their
// first bytes, on any port.

#include <cstdint>
#include <vector>

#include "core/names/HostName.h"
#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

inline constexpr std::uint16_t DnsPort = 53;

struct TransportPayload {
    std::uint8_t Protocol = 0;  // 6 TCP, 17 UDP; others teach nothing
    IpAddress Destination;
    std::uint16_t SourcePort = 0;
    std::uint16_t DestPort = 0;
    ByteView Payload;  // the transport payload of one datagram
};

// The names one payload teaches: the answers of a DNS response sent from port 53 (UDP, or the
// first segment of a TCP message); the TLS server name or the HTTP Host of a TCP payload, for its
// destination, the server. Empty for anything else.
std::vector<LearnedName> NamesFromPayload(const TransportPayload& datagram);

}  // namespace quillon
