#pragma once
// Which parser reads which payload: DNS responses by their port, TLS and HTTP requests and QUIC
// client Initials by their first bytes, on any port.

#include <cstdint>
#include <vector>

#include "core/datagram/IpHeader.h"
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

namespace detail {
constexpr std::uint32_t Word(const char (&text)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(text[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(text[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(text[2])} << 8 |
           static_cast<std::uint8_t>(text[3]);
}
}  // namespace detail

// Whether UDP payload `payload` may be a QUIC client Initial of version 1 or 2: a long header of
// the Initial type in a datagram of at least 1200 bytes of payload, which every client Initial
// fills (RFC 9000 section 14.1). A test of a few bytes.
inline bool MayBeQuicClientInitial(ByteView payload) {
    if (payload.size() < 1200)
        return false;
    const std::uint8_t first = payload.U8(0);
    const std::uint32_t version = std::uint32_t{payload.U16(1)} << 16 | payload.U16(3);
    // The Initial's type bits: 0 in version 1, 1 in version 2 (RFC 9369).
    return (first & 0xC0) == 0xC0 && ((version == 0x00000001 && (first & 0x30) == 0x00) ||
                                      (version == 0x6b3343cf && (first & 0x30) == 0x10));
}

// Where the transport payload of `datagram` (an IPv4 datagram of `protocol` with an IP header of
// `ipHeaderLength` bytes, from `sourcePort`) starts when it may teach a name: a UDP or TCP payload
// from port 53, a UDP payload that may be a QUIC client Initial, or a TCP payload that begins as
// a TLS handshake record or an HTTP request of a method a browser sends. 0 for any other, and for a
// payload that did not arrive. A test of a few bytes, cheap enough for the capture worker.
inline std::size_t NamePayloadOffset(ByteView datagram, std::uint8_t protocol,
                                     std::size_t ipHeaderLength, std::uint16_t sourcePort) {
    std::size_t start = 0;
    if (protocol == ProtocolUdp) {
        start = ipHeaderLength + 8;
        if (start >= datagram.size())
            return 0;
        if (sourcePort == DnsPort || MayBeQuicClientInitial(datagram.Slice(start, datagram.size())))
            return start;
        return 0;
    }
    if (protocol != ProtocolTcp)
        return 0;
    start = ipHeaderLength + static_cast<std::size_t>(datagram.U8(ipHeaderLength + 12) >> 4) * 4;
    if (start >= datagram.size() || start < ipHeaderLength + 20)
        return 0;
    if (sourcePort == DnsPort)
        return start;
    const std::uint8_t first = datagram.U8(start);
    if (first == 22)  // a handshake record of TLS (version 3.x)
        return datagram.U8(start + 1) == 3 ? start : 0;
    if (first < 'A' || first > 'Z')
        return 0;
    const std::uint32_t word = std::uint32_t{datagram.U16(start)} << 16 | datagram.U16(start + 2);
    switch (word) {
        case detail::Word("GET "):
        case detail::Word("HEAD"):
        case detail::Word("POST"):
        case detail::Word("PUT "):
        case detail::Word("DELE"):
        case detail::Word("OPTI"):
        case detail::Word("PATC"):
        case detail::Word("TRAC"):
            return start;
        default:
            return 0;
    }
}

// The names one payload teaches: the answers of a DNS response sent from port 53 (UDP, or the
// first segment of a TCP message); the TLS server name or the HTTP Host of a TCP payload, and the
// server name of a QUIC client Initial (decrypted with its version's initial keys), for its
// destination, the server. Empty for anything else.
std::vector<LearnedName> NamesFromPayload(const TransportPayload& datagram);

}  // namespace quillon
