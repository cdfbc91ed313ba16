/*
 * Builds test packets as byte vectors. Ipv4 and Ipv6 put a fixed header in front of a payload, and
 * Udp and Tcp build transport segments whose checksum field stays zero. Over4 and Over6 wrap a
 * segment and then fill that field through FixTransportChecksum, and UdpPacket and TcpPacket chain
 * these for the common IPv4 case. Checksum is the one's-complement sum that both header and
 * transport checksums use, and FromHex turns readable hex text into bytes.
 */
#pragma once
// IP datagrams built for the dissector's tests, with their checksums right: IPv4 from
// 198.18.0.1 to 198.18.0.2, IPv6 from 2001:db8::1 to 2001:db8::2.

#include <cstdint>
#include <vector>

namespace quillon::test {

using Packet = std::vector<std::uint8_t>;

// Sums the big-endian 16-bit words of [start, end) onto `sum` and pads an odd last byte with a
// zero low byte. It then folds the carries back in and returns the complement; the cast keeps the
// low 16 bits, so a folded sum of 0xFFFF gives 0.
inline std::uint16_t Checksum(const Packet& bytes, std::size_t start, std::size_t end,
                              std::uint32_t sum = 0) {
    for (std::size_t i = start; i < end; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < end ? bytes[i + 1] : 0));
    // Repeated because one fold can carry again: 0x1FFFF folds to 0x10000, then to 0x0001.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Writes `value` high byte first at `at` and `at + 1`, which must already exist in `bytes`.
inline void Store16(Packet& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// The transport checksum at `checksumAt` of the segment from `start` on, over the pseudo-header.
inline void FixTransportChecksum(Packet& p, std::size_t start, std::size_t checksumAt) {
    // The version nibble of the first byte picks the pseudo-header layout; anything but 6 is
    // treated as IPv4.
    const bool v6 = (p[0] >> 4) == 6;
    // The segment is taken to run to the end of the packet, so no bytes may follow it.
    const std::uint32_t length = static_cast<std::uint32_t>(p.size() - start);
    std::uint32_t sum = 0;
    // Source and destination addresses sit side by side: bytes 12 to 19 in IPv4, 8 to 39 in IPv6.
    const std::size_t addresses = v6 ? 8 : 12;
    const std::size_t addressesEnd = v6 ? 40 : 20;
    for (std::size_t i = addresses; i < addressesEnd; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    sum += v6 ? p[6] : p[9];
    // Split into halves so that a length above 65535 still adds correctly.
    sum += (length >> 16) + (length & 0xFFFF);
    if (!v6 && p[9] == 1)
        sum = 0;  // ICMP sums its own bytes alone
    // Zeroed first so that a value already in the field does not enter the sum.
    Store16(p, checksumAt, 0);
    Store16(p, checksumAt, Checksum(p, start, p.size(), sum));
}

// An IPv4 datagram of `protocol` around `payload` (TTL 64, ID 0x1234, DF).
inline Packet Ipv4(std::uint8_t protocol, const Packet& payload, std::uint8_t ttl = 64) {
    // 0x45 is version 4 with a 20-byte header, 0x40 in byte 6 sets DF, and the checksum field at
    // 10 starts at zero.
    Packet p = {0x45, 0, 0,   0,  0x12, 0x34, 0x40, 0,  ttl, protocol,
                0,    0, 198, 18, 0,    1,    198,  18, 0,   2};
    Store16(p, 2, static_cast<std::uint16_t>(20 + payload.size()));
    // Taken after the total length is stored, because that field is covered, and over the 20
    // header bytes only, before the payload is appended.
    Store16(p, 10, Checksum(p, 0, 20));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// An IPv6 datagram with next header `next` around `payload` (hop limit 64, flow 0x12345).
inline Packet Ipv6(std::uint8_t next, const Packet& payload) {
    // Bytes 1 to 3 hold a zero low traffic-class nibble and the flow label. The payload length at
    // 4 leaves out the 40-byte header, and IPv6 has no header checksum.
    Packet p = {0x60, 0x01, 0x23, 0x45, 0, 0, next, 64};
    Store16(p, 4, static_cast<std::uint16_t>(payload.size()));
    // The two addresses differ only in their last byte: 1 for the source, 2 for the destination.
    for (int address = 1; address <= 2; ++address) {
        const Packet a = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                          0,    0,    0,    0,    0, 0, 0, static_cast<std::uint8_t>(address)};
        p.insert(p.end(), a.begin(), a.end());
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline Packet Udp(std::uint16_t source, std::uint16_t destination, const Packet& data) {
    // The checksum at 6 stays zero until Over4 or Over6 fills it. The length at 4 counts the
    // 8-byte header, so 10 bytes of data give 18.
    Packet u(8);
    Store16(u, 0, source);
    Store16(u, 2, destination);
    Store16(u, 4, static_cast<std::uint16_t>(8 + data.size()));
    u.insert(u.end(), data.begin(), data.end());
    return u;
}

// A TCP segment with `flags`, `options` (padded to four bytes) and `data`.
inline Packet Tcp(std::uint16_t source, std::uint16_t destination, std::uint32_t seq,
                  std::uint32_t ack, std::uint16_t flags, const Packet& data, Packet options = {},
                  std::uint16_t window = 65535) {
    // Pads with option kind 1 until the options fill whole 32-bit words: 3 option bytes become 4.
    while (options.size() % 4 != 0)
        options.push_back(1);
    Packet t(20);
    Store16(t, 0, source);
    Store16(t, 2, destination);
    Store16(t, 4, static_cast<std::uint16_t>(seq >> 16));
    Store16(t, 6, static_cast<std::uint16_t>(seq));
    Store16(t, 8, static_cast<std::uint16_t>(ack >> 16));
    Store16(t, 10, static_cast<std::uint16_t>(ack));
    // The data offset in 32-bit words goes in the top four bits: 20 header bytes plus 4 option
    // bytes is 6, giving 0x6000 | flags. The checksum and urgent pointer at 16 and 18 stay zero.
    Store16(t, 12, static_cast<std::uint16_t>(((20 + options.size()) / 4) << 12 | flags));
    Store16(t, 14, window);
    t.insert(t.end(), options.begin(), options.end());
    t.insert(t.end(), data.begin(), data.end());
    return t;
}

// `transport` in an IPv4 datagram, its checksum at `checksumOffset` of it made right.
inline Packet Over4(std::uint8_t protocol, const Packet& transport, std::size_t checksumOffset) {
    // `checksumOffset` is relative to the segment, which starts right after the 20-byte IPv4
    // header.
    Packet p = Ipv4(protocol, transport);
    FixTransportChecksum(p, 20, 20 + checksumOffset);
    return p;
}

// The same as Over4, behind the fixed 40-byte IPv6 header.
inline Packet Over6(std::uint8_t protocol, const Packet& transport, std::size_t checksumOffset) {
    Packet p = Ipv6(protocol, transport);
    FixTransportChecksum(p, 40, 40 + checksumOffset);
    return p;
}

inline Packet UdpPacket(std::uint16_t source, std::uint16_t destination, const Packet& data) {
    // Protocol 17 with the UDP checksum at offset 6 of the segment.
    return Over4(17, Udp(source, destination, data), 6);
}

inline Packet TcpPacket(std::uint16_t source, std::uint16_t destination, std::uint32_t seq,
                        std::uint32_t ack, std::uint16_t flags, const Packet& data = {},
                        const Packet& options = {}) {
    // Protocol 6 with the TCP checksum at offset 16 of the segment.
    return Over4(6, Tcp(source, destination, seq, ack, flags, data, options), 16);
}

// Reads pairs of hex digits in either case and skips every other character, so spaces or colons
// may separate bytes. A final unpaired digit is dropped, and "0a:1B" gives {0x0A, 0x1B}.
inline Packet FromHex(const char* hex) {
    Packet out;
    int high = -1;
    for (const char* c = hex; *c; ++c) {
        int v = *c >= '0' && *c <= '9'   ? *c - '0'
                : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10
                                         : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

}  // namespace quillon::test
