/*
 * Builds IPv6 datagrams byte by byte for the decoder tests. Each helper returns one header as a
 * byte vector, and Join concatenates them in order. Every extension header takes the next-header
 * value it names as an argument, so a chain is written front to back with each header pointing at
 * the one after it. Datagram6 sets Payload Length from the size of what follows, so a test can
 * then cut, pad or zero that field to get malformed input. Multi-byte fields are written
 * big-endian through Put16.
 */
#pragma once
// IPv6 datagrams for the decoder's tests, put together from their headers.

#include <arpa/inet.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "core/datagram/Ipv6AddressSet.h"

namespace quillon::test {

using Bytes = std::vector<std::uint8_t>;

// Throws invalid_argument carrying the text when inet_pton rejects it. A mistyped fixture address
// then fails the test instead of silently becoming all zeros.
inline Ipv6Bytes Address6(const char* text) {
    Ipv6Bytes bytes{};
    if (inet_pton(AF_INET6, text, bytes.data()) != 1) {
        throw std::invalid_argument(text);
    }
    return bytes;
}

// Writes the low 16 bits of value big-endian at `at` and `at + 1`, and the casts drop any higher
// bits. There is no bounds check, so `at + 1` must already be inside bytes.
inline void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// These are the fixed-header fields a test may vary. Source and Destination must be text that
// Address6 accepts.
struct Fixed {
    std::uint8_t TrafficClass = 0;
    std::uint32_t FlowLabel = 0;
    std::uint8_t HopLimit = 64;
    const char* Source = "2001:db8::1";
    const char* Destination = "2001:db8::2";
};

// The 40-byte fixed header.
inline Bytes FixedHeader(std::uint16_t payloadLength, std::uint8_t nextHeader,
                         const Fixed& f = {}) {
    Bytes h(40, 0);
    // Version takes the top 4 bits, the traffic class the next 8 and the flow label the low 20.
    // For example, class 0xAB with flow 0xBCDE gives 0x6AB0BCDE, the first four bytes of the
    // hand-written datagram in the tests.
    const std::uint32_t first = 6u << 28 | std::uint32_t{f.TrafficClass} << 20 | f.FlowLabel;
    Put16(h, 0, first >> 16);
    Put16(h, 2, first & 0xFFFF);
    Put16(h, 4, payloadLength);
    h[6] = nextHeader;
    h[7] = f.HopLimit;
    const Ipv6Bytes source = Address6(f.Source);
    const Ipv6Bytes destination = Address6(f.Destination);
    // The source fills bytes 8 to 23 and the destination fills bytes 24 to 39.
    std::copy(source.begin(), source.end(), h.begin() + 8);
    std::copy(destination.begin(), destination.end(), h.begin() + 24);
    return h;
}

// A datagram: the fixed header naming `nextHeader`, its Payload Length the size of the rest.
inline Bytes Datagram6(std::uint8_t nextHeader, const Bytes& rest, const Fixed& f = {}) {
    // Payload Length is cast to 16 bits, so the jumbogram fixtures overwrite it afterwards with
    // ZeroPayloadLength.
    return Join({FixedHeader(static_cast<std::uint16_t>(rest.size()), nextHeader, f), rest});
}

// An options-style extension header (hop-by-hop, destination options, routing, mobility ...)
// of `length` bytes, a multiple of 8, filled with one PadN option.
inline Bytes Extension(std::uint8_t next, std::size_t length = 8) {
    Bytes h(length, 0);
    h[0] = next;
    // Hdr Ext Len counts 8-byte units beyond the first: 8 bytes gives 0, 16 gives 1, and 24 gives
    // 2.
    h[1] = static_cast<std::uint8_t>(length / 8 - 1);
    h[2] = 1;  // PadN
    // PadN covers everything after the two header bytes and its own two bytes. An 8-byte header
    // therefore carries a PadN of 4, which matches the bytes 0x01, 0x04 in the hand-written
    // datagram.
    h[3] = static_cast<std::uint8_t>(length - 4);
    return h;
}

inline Bytes FragmentHeader(std::uint8_t next, std::uint16_t offsetUnits, bool more) {
    Bytes h(8, 0);
    h[0] = next;
    // The offset in 8-byte units sits above the three low bits, and the more-fragments flag is bit
    // 0. For example, offset 185 with more set gives 185 << 3 | 1 = 1481.
    Put16(h, 2, static_cast<std::uint32_t>(offsetUnits) << 3 | (more ? 1 : 0));
    h[4] = 0xCA;  // identification
    h[7] = 0xFE;
    return h;
}

// An authentication header whose length field is `lengthField`: (lengthField + 2) * 4 bytes.
inline Bytes AuthenticationHeader(std::uint8_t next, std::uint8_t lengthField) {
    // For example, lengthField 4 gives 24 bytes and the largest value, 255, gives 1028.
    Bytes h((std::size_t{lengthField} + 2) * 4, 0x5A);
    h[0] = next;
    h[1] = lengthField;
    return h;
}

// A hop-by-hop header holding a Jumbo Payload option (after `pad1s` Pad1 options).
inline Bytes JumboHopByHop(std::uint8_t next, std::uint32_t jumboLength, int pad1s = 0) {
    // Byte 1 is a placeholder until the padded size is known.
    Bytes h = {next, 0};
    for (int i = 0; i < pad1s; ++i) {
        h.push_back(0);
    }
    const Bytes option = {0xC2,
                          4,
                          static_cast<std::uint8_t>(jumboLength >> 24),
                          static_cast<std::uint8_t>(jumboLength >> 16),
                          static_cast<std::uint8_t>(jumboLength >> 8),
                          static_cast<std::uint8_t>(jumboLength)};
    h.insert(h.end(), option.begin(), option.end());
    // Pad1 bytes round the header up to a multiple of 8. With no pad1s, 2 + 6 = 8 bytes needs no
    // padding. With 3 pad1s, 2 + 3 + 6 = 11 bytes grows to 16.
    while (h.size() % 8 != 0) {
        h.push_back(0);  // Pad1
    }
    // The length field comes out as 0 for an 8-byte header and 1 for a 16-byte one.
    h[1] = static_cast<std::uint8_t>(h.size() / 8 - 1);
    return h;
}

inline Bytes UdpHeader(std::uint16_t source, std::uint16_t destination, std::size_t payload = 0) {
    // The UDP length field counts the 8-byte header plus `payload` filler bytes, and the checksum
    // is left at zero.
    Bytes h(8 + payload, 0x61);
    Put16(h, 0, source);
    Put16(h, 2, destination);
    Put16(h, 4, static_cast<std::uint32_t>(8 + payload));
    h[6] = h[7] = 0;
    return h;
}

inline Bytes TcpHeader(std::uint16_t source, std::uint16_t destination, std::uint8_t dataOffset,
                       std::size_t payload = 0) {
    // dataOffset is in 4-byte words, so 5 gives a 20-byte header and 8 gives 32. It is stored in
    // the top nibble of byte 12.
    Bytes h(std::size_t{dataOffset} * 4 + payload, 0);
    Put16(h, 0, source);
    Put16(h, 2, destination);
    h[12] = static_cast<std::uint8_t>(dataOffset << 4);
    return h;
}

inline Bytes IcmpEcho(std::size_t payload = 0) {
    Bytes h(8 + payload, 0x70);
    // Type 128 with code 0 is an ICMPv6 Echo Request.
    h[0] = 128;
    h[1] = 0;
    return h;
}

}  // namespace quillon::test
