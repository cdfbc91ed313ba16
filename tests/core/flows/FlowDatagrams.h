#pragma once
// Small IPv4 and IPv6 datagrams for the flow tests: TCP with flags, UDP, ICMP and ICMPv6, with
// payloads of a chosen size, decoded as the worker decodes them.

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/datagram/IpDatagram.h"

namespace quillon::flowtest {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The transport header and `payload` zero bytes.
inline Bytes Transport(std::uint8_t protocol, std::uint16_t a, std::uint16_t b,
                       std::uint8_t tcpFlags, std::size_t payload) {
    Bytes out;
    if (protocol == 6) {
        Put16(out, a);
        Put16(out, b);
        out.insert(out.end(), 8, 0);
        out.push_back(0x50);
        out.push_back(tcpFlags);
        out.insert(out.end(), 6, 0);
    } else if (protocol == 17) {
        Put16(out, a);
        Put16(out, b);
        Put16(out, static_cast<std::uint16_t>(8 + payload));
        Put16(out, 0);
    } else {  // ICMP, ICMPv6: a = type, b = code
        out.push_back(static_cast<std::uint8_t>(a));
        out.push_back(static_cast<std::uint8_t>(b));
        out.insert(out.end(), 6, 0);
    }
    out.insert(out.end(), payload, 0);
    return out;
}

inline Bytes Ipv4(const char* source, const char* dest, std::uint8_t protocol, const Bytes& body) {
    Bytes out{0x45, 0};
    Put16(out, static_cast<std::uint16_t>(20 + body.size()));
    out.insert(out.end(), {0, 1, 0, 0, 64, protocol, 0, 0});
    out.resize(20);
    inet_pton(AF_INET, source, out.data() + 12);
    inet_pton(AF_INET, dest, out.data() + 16);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Ipv6(const char* source, const char* dest, std::uint8_t protocol, const Bytes& body) {
    Bytes out{0x60, 0, 0, 0};
    Put16(out, static_cast<std::uint16_t>(body.size()));
    out.push_back(protocol);
    out.push_back(64);
    out.resize(40);
    inet_pton(AF_INET6, source, out.data() + 8);
    inet_pton(AF_INET6, dest, out.data() + 24);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline IpDatagram Decode(const Bytes& bytes) {
    static const Ipv6AddressSet none;
    return DecodeIpDatagram(ByteView(bytes.data(), bytes.size()), Ipv4Octets{0, 0, 0, 0}, none);
}

}  // namespace quillon::flowtest
