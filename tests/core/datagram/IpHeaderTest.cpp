/*
 * Pins the IPv4 helpers on hand-built datagrams. The tests cover how DecodeIpHeader reads fields,
 * direction against one host address, the rule that picks Length, and zero reads for missing
 * bytes. They also cover ports at the transport offset, dotted-decimal text, where the data
 * section starts, and protocol names. Datagram writes a 20-byte header into a zero buffer of any
 * size, so each test sets the buffer size and the header fields independently. Several tests copy
 * prefixes into exact-size buffers, so a read past the end reaches memory the sanitizer watches.
 */
#include "core/datagram/IpHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteView View(const Bytes& bytes) {
    return ByteView(bytes.data(), bytes.size());
}

// An IPv4 datagram of `size` bytes: first byte `versionIhl`, the given total length, protocol and
// addresses; the rest zero.
Bytes Datagram(std::size_t size, std::uint8_t versionIhl, std::uint16_t totalLength,
               std::uint8_t protocol, Ipv4Octets source, Ipv4Octets destination) {
    Bytes d(size, 0);
    const std::uint8_t header[20] = {versionIhl,
                                     0,
                                     static_cast<std::uint8_t>(totalLength >> 8),
                                     static_cast<std::uint8_t>(totalLength),
                                     0,
                                     0,
                                     0,
                                     0,
                                     64,
                                     protocol,
                                     0,
                                     0,
                                     source[0],
                                     source[1],
                                     source[2],
                                     source[3],
                                     destination[0],
                                     destination[1],
                                     destination[2],
                                     destination[3]};
    // The header is cut at `size`, so buffers under 20 bytes hold only its start.
    std::memcpy(d.data(), header, std::min<std::size_t>(size, sizeof header));
    return d;
}

// Host and Other differ only in the last octet, so direction must compare whole addresses.
const Ipv4Octets Host{10, 0, 0, 7};
const Ipv4Octets Other{10, 0, 0, 5};

TEST(DecodeIpHeader, ReadsTheHeaderFields) {
    Bytes d = Datagram(1500, 0x45, 1500, ProtocolTcp, {192, 168, 0, 1}, {10, 0, 0, 255});
    const IpHeader h = DecodeIpHeader(View(d), Host);
    EXPECT_EQ(h.Version, 4);
    EXPECT_EQ(h.HeaderLength, 20);
    EXPECT_EQ(h.TotalLength, 1500);  // bytes 0x05 0xDC
    EXPECT_EQ(d[2], 0x05);
    EXPECT_EQ(d[3], 0xDC);
    EXPECT_EQ(h.Protocol, ProtocolTcp);
    EXPECT_EQ(h.Source, (Ipv4Octets{192, 168, 0, 1}));
    EXPECT_EQ(h.Destination, (Ipv4Octets{10, 0, 0, 255}));
    EXPECT_EQ(h.Length, 1500u);

    d[0] = 0x46;
    // IHL 6 gives 6 * 4 = 24 bytes.
    EXPECT_EQ(DecodeIpHeader(View(d), Host).HeaderLength, 24);
    d[0] = 0x6F;  // neither version nor header length is checked
    EXPECT_EQ(DecodeIpHeader(View(d), Host).Version, 6);
    // IHL 0xF reads as 60 bytes even when the version nibble says 6.
    EXPECT_EQ(DecodeIpHeader(View(d), Host).HeaderLength, 60);
}

TEST(DecodeIpHeader, ClassesDirectionAgainstTheHostAddress) {
    struct Case {
        const char* name;
        Ipv4Octets source;
        Ipv4Octets destination;
        PacketDirection expected;
    };
    // The source is checked first, so a datagram from the host to itself is Out, not In; only when
    // neither address equals Host is it Through, and matching the last octet alone is not enough.
    const Case cases[] = {
        {"to the host is In", Other, Host, PacketDirection::In},
        {"from the host is Out", Host, Other, PacketDirection::Out},
        {"from the host to itself is Out", Host, Host, PacketDirection::Out},
        {"broadcast from another is Through",
         Other,
         {255, 255, 255, 255},
         PacketDirection::Through},
        {"same last octet elsewhere is Through",
         {192, 168, 0, 7},
         {172, 16, 0, 7},
         PacketDirection::Through},
    };
    for (const Case& c : cases) {
        const Bytes d = Datagram(40, 0x45, 40, ProtocolUdp, c.source, c.destination);
        EXPECT_EQ(DecodeIpHeader(View(d), Host).Direction, c.expected) << c.name;
    }
    const Bytes d = Datagram(40, 0x45, 40, ProtocolUdp, Other, Host);
    // Pins the enumerator values In 0, Out 1 and Through 2, so reordering PacketDirection fails
    // here.
    EXPECT_EQ(static_cast<int>(DecodeIpHeader(View(d), Host).Direction), 0);
    EXPECT_EQ(static_cast<int>(PacketDirection::Out), 1);
    EXPECT_EQ(static_cast<int>(PacketDirection::Through), 2);
}

TEST(DecodeIpHeader, LengthIsTotalLengthOnlyWhenItFitsWhatArrived) {
    struct Case {
        const char* name;
        std::size_t received;
        std::uint16_t totalLength;
        std::uint32_t expected;
    };
    // Length is Total Length when that is nonzero and no larger than what arrived, otherwise the
    // received size: 46 declared on 64 received gives 46, 0 declared gives the 3000 received, and
    // 61 declared on 60 received gives 60.
    const Case cases[] = {
        {"equal to received", 60, 60, 60},
        {"shorter than received (link padding)", 64, 46, 46},
        {"one byte", 60, 1, 1},
        {"zero, as segmentation offload reports", 3000, 0, 3000},
        {"larger than received", 60, 1500, 60},
        {"one more than received", 60, 61, 60},
        {"largest field, fewer bytes", 100, 65535, 100},
    };
    for (const Case& c : cases) {
        const Bytes d = Datagram(c.received, 0x45, c.totalLength, ProtocolTcp, Other, Host);
        const IpHeader h = DecodeIpHeader(View(d), Host);
        EXPECT_EQ(h.TotalLength, c.totalLength) << c.name;
        EXPECT_EQ(h.Length, c.expected) << c.name;
        // DatagramBytes cuts the view to exactly Length.
        EXPECT_EQ(DatagramBytes(View(d), h).size(), c.expected) << c.name;
    }
}

TEST(DecodeIpHeader, ShortDatagramsReadMissingFieldsAsZero) {
    const Bytes full = Datagram(20, 0x45, 20, ProtocolIcmp, {1, 2, 3, 4}, {5, 6, 7, 8});
    // Every prefix, copied to its own exact-size buffer so the sanitizer sees any overread.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const IpHeader h = DecodeIpHeader(View(part), Host);
        // Total Length is 20, so each shorter prefix either lacks the field or declares more than
        // arrived, and Length is n; with n of 3 the missing low byte reads as zero, the field is
        // 0, and the received size is used again.
        EXPECT_EQ(h.Length, n) << n;
        // Protocol sits at byte 9, so it reads only once n reaches 10; the destination's last
        // octet at byte 19 needs all 20.
        EXPECT_EQ(h.Protocol, n > 9 ? ProtocolIcmp : 0) << n;
        EXPECT_EQ(h.Destination[3], n > 19 ? 8 : 0) << n;
    }
    const IpHeader empty = DecodeIpHeader(ByteView(), Host);
    EXPECT_EQ(empty.Length, 0u);
    EXPECT_EQ(empty.Direction, PacketDirection::Through);
    // A host of 0.0.0.0 must not make a truncated datagram "Out".
    EXPECT_EQ(DecodeIpHeader(ByteView(), Ipv4Octets{0, 0, 0, 0}).Direction, PacketDirection::Out);
}

TEST(DecodePorts, ReadsBothPortsAtTheTransportHeader) {
    Bytes d = Datagram(40, 0x45, 40, ProtocolTcp, Other, Host);
    d[20] = 0x00;
    d[21] = 0x50;
    d[22] = 0x04;
    d[23] = 0x01;
    // Ports are big-endian at the given offset: 0x0050 is 80 and 0x0401 is 1025.
    PortPair p = DecodePorts(View(d), 20);
    EXPECT_EQ(p.SourcePort, 80);
    EXPECT_EQ(p.DestPort, 1025);

    d[0] = 0x46;  // four option bytes move the ports to 24..27
    d[24] = 0xFF;
    d[25] = 0xFF;
    d[26] = 0x00;
    d[27] = 0x35;
    const IpHeader h = DecodeIpHeader(View(d), Host);
    // The header length 24 is now the offset, so bytes 20..23 are ignored: 0xFFFF gives 65535 and
    // 0x0035 gives 53.
    p = DecodePorts(View(d), h.HeaderLength);
    EXPECT_EQ(p.SourcePort, 65535);
    EXPECT_EQ(p.DestPort, 53);
}

TEST(DecodePorts, PortsBeyondTheBytesReadAsZero) {
    Bytes d = Datagram(22, 0x45, 22, ProtocolUdp, Other, Host);
    d[20] = 0x12;
    d[21] = 0x34;
    // With 22 bytes the source port fits, and the destination port at 22..23 reads as zero.
    PortPair p = DecodePorts(View(d), 20);
    EXPECT_EQ(p.SourcePort, 0x1234);
    EXPECT_EQ(p.DestPort, 0);
    // With one byte fewer the source port is cut too; each missing byte reads as zero on its own,
    // so 0x12 followed by nothing gives 0x1200.
    const Bytes oneMore(d.begin(), d.begin() + 21);
    p = DecodePorts(View(oneMore), 20);
    EXPECT_EQ(p.SourcePort, 0x1200);
    EXPECT_EQ(p.DestPort, 0);
    // A header length of 60 on a 20-byte datagram.
    const Bytes short20 = Datagram(20, 0x4F, 20, ProtocolTcp, Other, Host);
    // Offset 60 lies past the 20-byte buffer, so both ports read as zero.
    p = DecodePorts(View(short20), DecodeIpHeader(View(short20), Host).HeaderLength);
    EXPECT_EQ(p.SourcePort, 0);
    EXPECT_EQ(p.DestPort, 0);
}

TEST(AddressText, WritesDottedDecimalWithoutLeadingZeros) {
    EXPECT_EQ(AddressText({192, 168, 0, 1}), "192.168.0.1");
    EXPECT_EQ(AddressText({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(AddressText({10, 0, 0, 255}), "10.0.0.255");
    EXPECT_EQ(AddressText({255, 255, 255, 255}), "255.255.255.255");
    EXPECT_EQ(AddressText({1, 20, 100, 9}), "1.20.100.9");
    char expected[32];
    // Runs v from 0 to 255 through the first octet and 255 - v through the second, covering one-,
    // two- and three-digit octets; ASSERT stops at the first mismatch.
    for (int v = 0; v < 256; ++v) {
        std::snprintf(expected, sizeof expected, "%d.%d.%d.%d", v, 255 - v, v / 2, 0);
        const auto o = [](int x) { return static_cast<std::uint8_t>(x); };
        ASSERT_EQ(AddressText({o(v), o(255 - v), o(v / 2), 0}), expected);
    }
}

TEST(DataStartOffset, FollowsTheProtocolHeaders) {
    Bytes tcp = Datagram(80, 0x45, 80, ProtocolTcp, Other, Host);
    tcp[32] = 0x80;  // data offset 8: a 32-byte TCP header
    // TCP data starts at the IP header length plus the data offset nibble times four: 20 + 8 * 4 =
    // 52.
    EXPECT_EQ(DataStartOffset(View(tcp), ProtocolTcp), 52u);
    tcp[0] = 0x46;
    tcp[36] = 0x50;  // with options in the IP header the TCP header moves along
    // 24 + 5 * 4 = 44, with the data offset now read at 24 + 12 = 36.
    EXPECT_EQ(DataStartOffset(View(tcp), ProtocolTcp), 44u);

    const Bytes udp = Datagram(40, 0x45, 40, ProtocolUdp, Other, Host);
    // UDP adds its fixed 8 bytes (20 + 8 = 28) and ICMP adds 4 (24 + 4 = 28 with IHL 6); any other
    // protocol number gives 0.
    EXPECT_EQ(DataStartOffset(View(udp), ProtocolUdp), 28u);
    const Bytes icmp = Datagram(40, 0x46, 40, ProtocolIcmp, Other, Host);
    EXPECT_EQ(DataStartOffset(View(icmp), ProtocolIcmp), 28u);
    EXPECT_EQ(DataStartOffset(View(icmp), 2), 0u);
    EXPECT_EQ(DataStartOffset(View(icmp), 0), 0u);
}

TEST(DataStartOffset, FieldsPastTheEndReadAsZero) {
    // Header length 60 on a 20-byte datagram: the data section starts beyond the end.
    const Bytes d = Datagram(20, 0x4F, 20, ProtocolIcmp, Other, Host);
    // 60 + 4 for ICMP and 60 + 8 for UDP, though nothing past byte 20 exists.
    EXPECT_EQ(DataStartOffset(View(d), ProtocolIcmp), 64u);
    EXPECT_EQ(DataStartOffset(View(d), ProtocolUdp), 68u);
    // The TCP data offset byte (60 + 12) lies past the end and reads as 0.
    EXPECT_EQ(DataStartOffset(View(d), ProtocolTcp), 60u);

    // TCP with the data offset byte one past the end.
    Bytes tcp = Datagram(33, 0x45, 33, ProtocolTcp, Other, Host);
    tcp[32] = 0xF0;
    // 0xF0 is a data offset of 15, so 20 + 15 * 4 = 80.
    EXPECT_EQ(DataStartOffset(View(tcp), ProtocolTcp), 80u);
    const Bytes cut(tcp.begin(), tcp.begin() + 32);
    // Cut to 32 bytes, the data offset byte is missing and reads as zero: 20 + 0 = 20.
    EXPECT_EQ(DataStartOffset(View(cut), ProtocolTcp), 20u);
    // An empty view reads IHL as zero, so TCP gives 0 + 0 while UDP still adds its 8.
    EXPECT_EQ(DataStartOffset(ByteView(), ProtocolTcp), 0u);
    EXPECT_EQ(DataStartOffset(ByteView(), ProtocolUdp), 8u);
}

TEST(ProtocolName, NamesTheThreeProtocols) {
    EXPECT_STREQ(ProtocolName(1), "ICMP");
    EXPECT_STREQ(ProtocolName(6), "TCP");
    EXPECT_STREQ(ProtocolName(17), "UDP");
    EXPECT_STREQ(ProtocolName(0), "???");
    EXPECT_STREQ(ProtocolName(2), "???");
    EXPECT_STREQ(ProtocolName(255), "???");
}

}  // namespace
}  // namespace quillon
