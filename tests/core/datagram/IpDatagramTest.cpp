/*
 * Checks DecodeIpDatagram, which reads either IP version into one IpDatagram, against the IPv4
 * helpers and against IPv6 fixtures. For IPv4, the combined record must match DecodeIpHeader,
 * DecodePorts, DataStartOffset and DatagramBytes field by field on the same bytes. A caller can
 * therefore switch decoders and see no difference. For IPv6, each case fixes the protocol, class,
 * ports, data start and direction, with direction judged against HostV6. The cases cover extension
 * headers, fragments and an over-long chain. The last tests pin that IPv6 ports stop at the
 * datagram's own length and that each ICMP number belongs to one version only.
 */
#include "core/datagram/IpDatagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/core/datagram/Ipv6Fixtures.h"

namespace quillon {
namespace {

using namespace quillon::test;

ByteView View(const Bytes& bytes) {
    return ByteView(bytes.data(), bytes.size());
}

// Datagram4 writes this address as the destination in bytes 16..19, so every datagram of 20 bytes
// or more is addressed to this host; shorter ones keep zeros there.
const Ipv4Octets HostV4{198, 18, 0, 7};
// Holds a global and a link-local address, so the IPv6 cases can be In through the first
// (2001:db8::7 as destination) and Out through the second (fe80::7 as source).
const Ipv6AddressSet HostV6({Address6("2001:db8::7"), Address6("fe80::7")});

// An IPv4 datagram of `size` bytes: the given first byte, total length and protocol, from
// 198.18.0.5 to the host, ports 0x1234 and 0x0050 where the transport header starts.
Bytes Datagram4(std::size_t size, std::uint8_t versionIhl, std::uint16_t totalLength,
                std::uint8_t protocol) {
    // Zero-filled, so any byte that neither the header nor the port pattern reaches reads as zero.
    Bytes d(size, 0);
    const Bytes header = {versionIhl,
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
                          198,
                          18,
                          0,
                          5,
                          198,
                          18,
                          0,
                          7};
    // Only the first `size` bytes of the header are copied, so the 12-byte and empty cases get a
    // cut-off header.
    std::memcpy(d.data(), header.data(), std::min(size, header.size()));
    // The transport header starts at IHL times four: 0x45 gives 20, 0x46 gives 24, and 0x4F gives
    // 60, which lies past the end of the 30-byte case, so that datagram gets no ports at all.
    const std::size_t transport = (versionIhl & 0x0F) * 4u;
    // Source port 0x1234, destination port 0x0050, then 0x70 at transport offset 12 where TCP
    // keeps its data offset, so DataStartOffset has a nonzero TCP header length to follow.
    const Bytes ports = {0x12, 0x34, 0x00, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0x70};
    // Stops at the buffer's end, so a transport header that only partly fits keeps just its first
    // bytes.
    for (std::size_t i = 0; i < ports.size() && transport + i < size; ++i) {
        d[transport + i] = ports[i];
    }
    return d;
}

// With "IPv4 only" the program goes on calling the IPv4 functions; either-version decoding
// must give IPv4 datagrams exactly their values.
TEST(DecodeIpDatagram, Ipv4GivesWhatTheIpv4FunctionsGive) {
    // Besides the commented cases there is a total length larger than the buffer (40 received,
    // 1500 declared), a protocol number with no constant here, a buffer shorter than a 20-byte
    // header, and the empty buffer.
    const std::vector<Bytes> datagrams = {
        Datagram4(60, 0x45, 60, ProtocolTcp),
        Datagram4(64, 0x46, 46, ProtocolUdp),   // link padding; options move the ports
        Datagram4(3000, 0x45, 0, ProtocolTcp),  // length 0 from offload
        Datagram4(40, 0x45, 1500, ProtocolIcmp),
        Datagram4(30, 0x4F, 30, ProtocolUdp),  // header length past the end
        Datagram4(20, 0x45, 20, 89),
        Datagram4(12, 0x45, 12, ProtocolTcp),
        Datagram4(40, 0x55, 40, ProtocolUdp),  // a version nibble neither 4 nor 6
        {},
    };
    for (const Bytes& bytes : datagrams) {
        const ByteView received = View(bytes);
        const IpHeader v4 = DecodeIpHeader(received, HostV4);
        const IpDatagram d = DecodeIpDatagram(received, HostV4, HostV6);
        const std::string name = "size " + std::to_string(bytes.size());
        // Version is 4 even for the nibble 5 and for the empty buffer, so neither a wrong nibble
        // nor no bytes at all moves a datagram off the IPv4 path.
        EXPECT_EQ(d.Version, 4) << name;
        EXPECT_EQ(d.V4.Version, v4.Version) << name;
        EXPECT_EQ(d.V4.HeaderLength, v4.HeaderLength) << name;
        EXPECT_EQ(d.V4.TotalLength, v4.TotalLength) << name;
        EXPECT_EQ(d.V4.Protocol, v4.Protocol) << name;
        EXPECT_EQ(d.V4.Source, v4.Source) << name;
        EXPECT_EQ(d.V4.Destination, v4.Destination) << name;
        EXPECT_EQ(d.V4.Direction, v4.Direction) << name;
        EXPECT_EQ(d.V4.Length, v4.Length) << name;
        EXPECT_EQ(d.Source, IpAddress::V4(v4.Source)) << name;
        EXPECT_EQ(d.Destination, IpAddress::V4(v4.Destination)) << name;
        EXPECT_EQ(d.Protocol, v4.Protocol) << name;
        // TransportOffset is the raw header length even when it exceeds the buffer, as in the
        // 30-byte case with 60.
        EXPECT_EQ(d.TransportOffset, v4.HeaderLength) << name;
        EXPECT_EQ(d.Length, v4.Length) << name;
        EXPECT_EQ(d.Direction, v4.Direction) << name;
        // Ports are expected only for TCP and UDP; for every other protocol both must keep
        // PortPair{}'s values.
        const bool ports = v4.Protocol == ProtocolTcp || v4.Protocol == ProtocolUdp;
        EXPECT_EQ(d.HasPorts, ports) << name;
        const PortPair expected = ports ? DecodePorts(received, v4.HeaderLength) : PortPair{};
        EXPECT_EQ(d.Ports.SourcePort, expected.SourcePort) << name;
        EXPECT_EQ(d.Ports.DestPort, expected.DestPort) << name;
        // DataStart is compared with the offset taken over DatagramBytes, the bytes cut to Length,
        // so link padding past Total Length (64 received, 46 declared) is never searched for
        // headers.
        EXPECT_EQ(d.DataStart, DataStartOffset(DatagramBytes(received, v4), v4.Protocol)) << name;
        // Bytes(received) must give the same slice length: 46 for the padded case, 3000 where
        // Total Length is 0.
        EXPECT_EQ(d.Bytes(received).size(), DatagramBytes(received, v4).size()) << name;
    }
}

TEST(DecodeIpDatagram, Ipv6CarriesItsUpperLayerAddressesAndDirection) {
    struct Case {
        const char* Name;
        Bytes Datagram;
        int Protocol;
        ProtocolClass Class;
        bool HasPorts;
        std::uint16_t SourcePort;
        std::uint16_t DestPort;
        std::size_t DataStart;
        PacketDirection Direction;
        const char* ProtocolText;
    };
    // One direction per pair: to 2001:db8::7 is In, from fe80::7 is Out, and between two addresses
    // outside HostV6 is Through.
    const Fixed in{0, 0, 64, "2001:db8::5", "2001:db8::7"};
    const Fixed out{0, 0, 64, "fe80::7", "ff02::1"};
    const Fixed through{0, 0, 64, "2001:db8::5", "2001:db8::6"};
    // DataStart is the 40-byte IPv6 header plus what follows: 40 + 8 UDP = 48, 40 + 16 options + a
    // 24-byte TCP header = 80, 40 + 4 = 44 for ICMPv6, 40 + 8 fragment header = 48 for the later
    // fragment, and 0 wherever the class is NotKept.
    const Case cases[] = {
        {"UDP", Datagram6(ProtocolUdp, UdpHeader(5353, 53, 3), in), ProtocolUdp, ProtocolClass::Udp,
         true, 5353, 53, 48, PacketDirection::In, "UDP"},
        {"TCP behind options",
         Datagram6(NextHeaderDestinationOptions,
                   Join({Extension(ProtocolTcp, 16), TcpHeader(443, 40000, 6, 5)}), out),
         ProtocolTcp, ProtocolClass::Tcp, true, 443, 40000, 80, PacketDirection::Out, "TCP"},
        {"ICMPv6 is the ICMP class", Datagram6(ProtocolIcmpv6, IcmpEcho(8), through),
         ProtocolIcmpv6, ProtocolClass::Icmp, false, 0, 0, 44, PacketDirection::Through, "ICMPv6"},
        {"ICMP for IPv4 over IPv6 is not kept", Datagram6(ProtocolIcmp, IcmpEcho(), in),
         ProtocolIcmp, ProtocolClass::NotKept, false, 0, 0, 0, PacketDirection::In, "???"},
        {"a later fragment has no ports",
         Datagram6(NextHeaderFragment,
                   Join({FragmentHeader(ProtocolUdp, 3, false), UdpHeader(1, 2, 4)}), in),
         ProtocolUdp, ProtocolClass::Udp, false, 0, 0, 48, PacketDirection::In, "UDP"},
        {"a chain too long is not kept", Datagram6(NextHeaderHopByHop, Bytes(200, 0), through),
         NextHeaderHopByHop, ProtocolClass::NotKept, false, 0, 0, 0, PacketDirection::Through,
         "???"},
    };
    for (const Case& c : cases) {
        const IpDatagram d = DecodeIpDatagram(View(c.Datagram), HostV4, HostV6);
        EXPECT_EQ(d.Version, 6) << c.Name;
        EXPECT_EQ(d.Protocol, c.Protocol) << c.Name;
        // Class() depends on version and protocol together, so ICMP inside IPv6 is NotKept while
        // ICMPv6 is Icmp.
        EXPECT_EQ(d.Class(), c.Class) << c.Name;
        EXPECT_EQ(d.HasPorts, c.HasPorts) << c.Name;
        EXPECT_EQ(d.Ports.SourcePort, c.SourcePort) << c.Name;
        EXPECT_EQ(d.Ports.DestPort, c.DestPort) << c.Name;
        EXPECT_EQ(d.DataStart, c.DataStart) << c.Name;
        EXPECT_EQ(d.Direction, c.Direction) << c.Name;
        // Length is the whole fixture, so each fixture's Payload Length must cover everything
        // after the 40-byte header.
        EXPECT_EQ(d.Length, c.Datagram.size()) << c.Name;
        // The combined fields must mirror the IPv6 record V6, as the IPv4 ones mirror V4.
        EXPECT_EQ(d.TransportOffset, d.V6.TransportOffset) << c.Name;
        EXPECT_EQ(d.Source, d.V6.Source) << c.Name;
        EXPECT_TRUE(d.Source.IsV6()) << c.Name;
        EXPECT_STREQ(IpProtocolName(d.Version, d.Protocol), c.ProtocolText) << c.Name;
    }
}

TEST(DecodeIpDatagram, PortsOfAnIpv6DatagramNeverComeFromBeyondItsLength) {
    // Payload Length covers the source port only; the bytes after it are link padding.
    Bytes d = Datagram6(ProtocolUdp, UdpHeader(0x1234, 0x5678));
    // Payload Length is bytes 4..5, big-endian; 2 makes Length 40 + 2 = 42, which covers the UDP
    // source port but not the destination port that still sits in the buffer.
    d[4] = 0;
    d[5] = 2;
    const IpDatagram decoded = DecodeIpDatagram(View(d), HostV4, HostV6);
    EXPECT_EQ(decoded.Length, 42u);
    // HasPorts stays true with only half the pair inside; the destination port reads as zero
    // instead of coming from the padding.
    EXPECT_TRUE(decoded.HasPorts);
    EXPECT_EQ(decoded.Ports.SourcePort, 0x1234);
    EXPECT_EQ(decoded.Ports.DestPort, 0);
}

// Each ICMP number is Icmp only under its own IP version and NotKept under the other, while TCP
// and UDP class the same under both.
TEST(ClassOfProtocol, IcmpIsIcmpForEachVersionOnly) {
    EXPECT_EQ(ClassOfProtocol(4, ProtocolIcmp), ProtocolClass::Icmp);
    EXPECT_EQ(ClassOfProtocol(4, ProtocolIcmpv6), ProtocolClass::NotKept);
    EXPECT_EQ(ClassOfProtocol(6, ProtocolIcmpv6), ProtocolClass::Icmp);
    EXPECT_EQ(ClassOfProtocol(6, ProtocolIcmp), ProtocolClass::NotKept);
    for (const std::uint8_t version : {4, 6}) {
        EXPECT_EQ(ClassOfProtocol(version, ProtocolTcp), ProtocolClass::Tcp);
        EXPECT_EQ(ClassOfProtocol(version, ProtocolUdp), ProtocolClass::Udp);
        // A protocol number outside the ones named here is NotKept under either version.
        EXPECT_EQ(ClassOfProtocol(version, 132), ProtocolClass::NotKept);
    }
    EXPECT_STREQ(IpProtocolName(4, ProtocolIcmp), "ICMP");
    EXPECT_STREQ(IpProtocolName(4, ProtocolIcmpv6), "???");
}

}  // namespace
}  // namespace quillon
