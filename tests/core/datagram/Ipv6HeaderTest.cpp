/*
 * Tests DecodeIpv6Header, which walks a datagram's extension-header chain toward the upper-layer
 * header. It reports the length it believes, the protocol reached, the transport offset, why the
 * walk ended, each header seen with its offset, and whether a jumbogram was accepted. Most cases
 * are fixture datagrams that are then cut short, padded past Payload Length or given Payload
 * Length zero, and one table-driven suite checks each stopping rule. Further tests cover the
 * fixed-header fields of a hand-written datagram, every truncation of one datagram, direction
 * against a host address set, Ipv6DataStartOffset and NextHeaderName.
 */
#include "core/datagram/Ipv6Header.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/core/datagram/Ipv6Fixtures.h"

namespace quillon {
namespace {

using namespace quillon::test;
using Chain = std::vector<std::pair<int, int>>;  // type and offset of each header

ByteView View(const Bytes& bytes) {
    return ByteView(bytes.data(), bytes.size());
}

// Simulates a datagram that arrived short; every caller here shrinks the vector.
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The 0xEE bytes stand for link-layer padding after the end that Payload Length declares.
Bytes Padded(Bytes bytes, std::size_t extra) {
    bytes.insert(bytes.end(), extra, 0xEE);
    return bytes;
}

// The datagram with Payload Length 0, as a jumbogram or segmentation offload gives it.
Bytes ZeroPayloadLength(Bytes bytes) {
    // Bytes 4 and 5 hold the Payload Length field.
    bytes[4] = bytes[5] = 0;
    return bytes;
}

// Copies the first ChainLength decoder entries as (type, offset) pairs so a whole chain can be
// compared with one EXPECT_EQ.
Chain ChainOf(const Ipv6Header& h) {
    Chain chain;
    for (std::size_t i = 0; i < h.ChainLength; ++i) {
        chain.emplace_back(h.Chain[i].Type, h.Chain[i].Offset);
    }
    return chain;
}

// `count` destination options headers of 8 bytes, then `last`.
Bytes DestinationOptionsChain(std::size_t count, const Bytes& last, std::uint8_t lastType) {
    Bytes rest;
    for (std::size_t i = 0; i < count; ++i) {
        // Each 8-byte header names destination options as its next header except the last, which
        // names lastType. For example, count 2 puts headers at offsets 40 and 48, and the one at
        // 48 names lastType.
        rest = Join({rest, Extension(i + 1 == count ? lastType : NextHeaderDestinationOptions)});
    }
    return Join({rest, last});
}

// Builds the chain the decoder should report for DestinationOptionsChain: count entries at 40, 48
// and so on, then lastType at 40 + 8 * count. For count 16 that last entry is at 168.
Chain DestinationOptionsOffsets(std::size_t count, int lastType) {
    Chain chain;
    for (std::size_t i = 0; i < count; ++i) {
        chain.emplace_back(NextHeaderDestinationOptions, 40 + 8 * static_cast<int>(i));
    }
    chain.emplace_back(lastType, 40 + 8 * static_cast<int>(count));
    return chain;
}

// With an empty host set no address belongs to the host, and the direction test below expects
// Through for every datagram.
const Ipv6AddressSet NoHost;

// Length, Protocol, TransportOffset, End, Ports, Headers and Jumbo are the expected decoder
// results for Received. Jumbo defaults to false because only two cases accept a jumbogram.
struct WalkCase {
    std::string Name;
    Bytes Received;
    std::uint32_t Length;
    int Protocol;
    std::uint32_t TransportOffset;
    Ipv6WalkEnd End;
    bool Ports;
    Chain Headers;
    bool Jumbo = false;
};

// This is gtest's printing hook, so a failure shows the case name and size instead of dumping the
// whole byte vector.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.Name << " (" << c.Received.size() << " bytes)";
}

class Ipv6Walk : public testing::TestWithParam<WalkCase> {};

TEST_P(Ipv6Walk, ReachesTheUpperLayerOrStopsSafely) {
    const WalkCase& c = GetParam();
    const Ipv6Header h = DecodeIpv6Header(View(c.Received), NoHost);
    EXPECT_EQ(h.Length, c.Length);
    EXPECT_EQ(h.Protocol, c.Protocol);
    EXPECT_EQ(h.TransportOffset, c.TransportOffset);
    EXPECT_EQ(h.WalkEnd, c.End);
    EXPECT_EQ(Ipv6HasPorts(h), c.Ports);
    EXPECT_EQ(ChainOf(h), c.Headers);
    EXPECT_EQ(h.Jumbo, c.Jumbo);
    // Whatever Payload Length or a jumbo option claims, the decoder must never report more bytes
    // than were received.
    EXPECT_LE(h.Length, c.Received.size());
}

// Length is 40 plus Payload Length when that fits in the bytes received, and otherwise the bytes
// received. That is why Padded cases drop the padding and Cut cases report the shorter size. For
// example, a declared 1048 cut to 100 gives 100. A header that runs past that length ends the walk
// as Cut, even if padding bytes follow it.
std::vector<WalkCase> WalkCases() {
    // The UDP header is 12 bytes: 8 bytes of header and 4 of payload.
    const Bytes udp = UdpHeader(5353, 53, 4);
    // The TCP header is 20 bytes, from a data offset of 5 with no payload.
    const Bytes tcp = TcpHeader(443, 50000, 5);
    // In the full chain the offsets grow by each header's size: 8, 16, 24, 8 for the fragment
    // header, 24 for AH with lengthField 4, then four 8-byte headers. UDP therefore starts at 152
    // and Length is 164. Sixteen destination-options headers put TCP at 40 + 128 = 168. With
    // seventeen, the walk stops after sixteen chain entries, still holding destination options at
    // 168.
    std::vector<WalkCase> cases = {
        {"PlainUdp",
         Datagram6(ProtocolUdp, udp),
         52,
         ProtocolUdp,
         40,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{17, 40}}},
        {"EveryKindOfExtensionHeaderThenUdp",
         Datagram6(NextHeaderHopByHop,
                   Join({Extension(NextHeaderDestinationOptions), Extension(NextHeaderRouting, 16),
                         Extension(NextHeaderFragment, 24),
                         FragmentHeader(NextHeaderAuthentication, 0, true),
                         AuthenticationHeader(NextHeaderMobility, 4), Extension(NextHeaderHip),
                         Extension(NextHeaderShim6), Extension(NextHeaderDestinationOptions),
                         Extension(ProtocolUdp), udp})),
         40 + 8 + 16 + 24 + 8 + 24 + 8 + 8 + 8 + 8 + 12,
         ProtocolUdp,
         152,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{0, 40},
          {60, 48},
          {43, 64},
          {44, 88},
          {51, 96},
          {135, 120},
          {139, 128},
          {140, 136},
          {60, 144},
          {17, 152}}},
        {"SixteenExtensionHeadersAreTheBound",
         Datagram6(NextHeaderDestinationOptions, DestinationOptionsChain(16, tcp, ProtocolTcp)),
         40 + 128 + 20, ProtocolTcp, 168, Ipv6WalkEnd::UpperLayer, true,
         DestinationOptionsOffsets(16, ProtocolTcp)},
        {"SeventeenExtensionHeadersAreTooMany",
         Datagram6(NextHeaderDestinationOptions, DestinationOptionsChain(17, tcp, ProtocolTcp)),
         40 + 136 + 20, NextHeaderDestinationOptions, 168, Ipv6WalkEnd::TooManyHeaders, false,
         DestinationOptionsOffsets(16, NextHeaderDestinationOptions)},
        {"ExtensionHeaderLongerThanTheDatagramIsCut",
         Datagram6(NextHeaderHopByHop, Join({Cut(Extension(ProtocolUdp, 64), 16)})),
         56,
         NextHeaderHopByHop,
         40,
         Ipv6WalkEnd::Cut,
         false,
         {{0, 40}}},
        // The walk stays inside Payload Length even where more bytes (link padding) follow.
        {"ExtensionHeaderPastPayloadLengthIntoPaddingIsCut",
         Padded(Datagram6(NextHeaderDestinationOptions, Cut(Extension(ProtocolUdp, 16), 8)), 24),
         48,
         NextHeaderDestinationOptions,
         40,
         Ipv6WalkEnd::Cut,
         false,
         {{60, 40}}},
        {"PayloadLengthBeyondWhatArrivedMeansTheBytesReceived",
         Cut(Datagram6(ProtocolUdp, UdpHeader(1, 2, 1000)), 100),
         100,
         ProtocolUdp,
         40,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{17, 40}}},
        {"PayloadLengthShorterThanWhatArrivedCutsThePadding",
         Padded(Datagram6(ProtocolUdp, udp), 18),
         52,
         ProtocolUdp,
         40,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{17, 40}}},
        {"FirstFragmentCarriesThePorts",
         Datagram6(NextHeaderFragment, Join({FragmentHeader(ProtocolUdp, 0, true), udp})),
         60,
         ProtocolUdp,
         48,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{44, 40}, {17, 48}}},
        {"AtomicFragmentCarriesThePorts",
         Datagram6(NextHeaderFragment, Join({FragmentHeader(ProtocolTcp, 0, false), tcp})),
         68,
         ProtocolTcp,
         48,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{44, 40}, {6, 48}}},
        {"LaterFragmentKeepsItsProtocolWithoutPorts",
         Datagram6(NextHeaderFragment, Join({FragmentHeader(ProtocolUdp, 185, true), udp})),
         60,
         ProtocolUdp,
         48,
         Ipv6WalkEnd::LaterFragment,
         false,
         {{44, 40}}},
        {"LastFragmentHasNoPortsEither",
         Datagram6(NextHeaderHopByHop, Join({Extension(NextHeaderFragment),
                                             FragmentHeader(ProtocolTcp, 1, false), tcp})),
         76,
         ProtocolTcp,
         56,
         Ipv6WalkEnd::LaterFragment,
         false,
         {{0, 40}, {44, 48}}},
        {"UnknownNextHeaderIsAnUpperLayerNotKept",
         Datagram6(253, Bytes(16, 0)),
         56,
         253,
         40,
         Ipv6WalkEnd::UpperLayer,
         false,
         {{253, 40}}},
        {"UnknownAfterAnExtensionHeader",
         Datagram6(NextHeaderHopByHop, Join({Extension(132), Bytes(8, 0)})),
         56,
         132,
         48,
         Ipv6WalkEnd::UpperLayer,
         false,
         {{0, 40}, {132, 48}}},
        {"NoNextHeaderEndsTheWalk",
         Datagram6(NextHeaderNone, Bytes(8, 0)),
         48,
         NextHeaderNone,
         40,
         Ipv6WalkEnd::NoNextHeader,
         false,
         {{59, 40}}},
        {"EspEndsTheWalk",
         Datagram6(NextHeaderDestinationOptions, Join({Extension(NextHeaderEsp), Bytes(24, 0)})),
         72,
         NextHeaderEsp,
         48,
         Ipv6WalkEnd::Encrypted,
         false,
         {{60, 40}, {50, 48}}},
        {"AuthenticationHeaderByItsOwnLengthRule",
         Datagram6(NextHeaderAuthentication, Join({AuthenticationHeader(ProtocolTcp, 4), tcp})),
         84,
         ProtocolTcp,
         64,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{51, 40}, {6, 64}}},
        {"AuthenticationHeaderOfTheLargestLength",
         Datagram6(NextHeaderAuthentication, Join({AuthenticationHeader(ProtocolUdp, 255), udp})),
         40 + 1028 + 12,
         ProtocolUdp,
         1068,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{51, 40}, {17, 1068}}},
        {"AuthenticationHeaderPastTheEndIsCut",
         Datagram6(NextHeaderAuthentication, Cut(AuthenticationHeader(ProtocolUdp, 6), 28)),
         68,
         NextHeaderAuthentication,
         40,
         Ipv6WalkEnd::Cut,
         false,
         {{51, 40}}},
        {"FragmentHeaderCutShort",
         Datagram6(NextHeaderFragment, Cut(FragmentHeader(ProtocolUdp, 0, true), 7)),
         47,
         NextHeaderFragment,
         40,
         Ipv6WalkEnd::Cut,
         false,
         {{44, 40}}},
        {"FixedHeaderAloneWithUdpNamed",
         Datagram6(ProtocolUdp, {}),
         40,
         ProtocolUdp,
         40,
         Ipv6WalkEnd::UpperLayer,
         true,
         {}},
        {"NothingAtAll", {}, 0, NextHeaderHopByHop, 40, Ipv6WalkEnd::Cut, false, {}},
        // Payload Length 0: a jumbogram is believed only when its option is consistent.
        {"JumbogramWithItsOption",
         Padded(ZeroPayloadLength(Datagram6(
                    NextHeaderHopByHop,
                    Join({JumboHopByHop(ProtocolUdp, 8 + 70008), UdpHeader(7, 9, 70000)}))),
                6),
         40 + 8 + 70008,
         ProtocolUdp,
         48,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{0, 40}, {17, 48}},
         true},
        {"JumboOptionAfterPad1s",
         ZeroPayloadLength(Datagram6(
             NextHeaderHopByHop,
             Join({JumboHopByHop(ProtocolUdp, 16 + 65536, 3), UdpHeader(7, 9, 65536 - 8)}))),
         40 + 16 + 65536,
         ProtocolUdp,
         56,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{0, 40}, {17, 56}},
         true},
        {"JumboLengthBeyondWhatArrived",
         ZeroPayloadLength(
             Datagram6(NextHeaderHopByHop, Join({JumboHopByHop(ProtocolUdp, 90000), udp}))),
         60,
         ProtocolUdp,
         48,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{0, 40}, {17, 48}}},
        {"JumboLengthThatIsNoJumbo",
         ZeroPayloadLength(
             Datagram6(NextHeaderHopByHop, Join({JumboHopByHop(ProtocolUdp, 20), udp}))),
         60,
         ProtocolUdp,
         48,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{0, 40}, {17, 48}}},
        {"PayloadLengthZeroWithoutOptionIsTheBytesReceived",
         ZeroPayloadLength(Datagram6(NextHeaderHopByHop, Join({Extension(ProtocolTcp), tcp}))),
         68,
         ProtocolTcp,
         48,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{0, 40}, {6, 48}}},
        {"PayloadLengthZeroAsOffloadLeavesIt",
         ZeroPayloadLength(Datagram6(ProtocolTcp, TcpHeader(1, 2, 5, 3000))),
         3060,
         ProtocolTcp,
         40,
         Ipv6WalkEnd::UpperLayer,
         true,
         {{6, 40}}},
    };
    // In the jumbo cases the option's length counts everything after the fixed header. For
    // example, 8 bytes of hop-by-hop plus 70008 bytes of UDP gives 70016, so Length is 40 + 70016.
    // A jumbo length of 90000, more than arrived, or of 20, too small to need a jumbogram, is
    // rejected and the bytes received are used instead. With no jumbo option, Payload Length zero
    // also means the bytes received, for example 40 + 20 + 3000 = 3060.
    return cases;
}

// Each instance is named from WalkCase::Name, so gtest needs every name to be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Datagrams, Ipv6Walk, testing::ValuesIn(WalkCases()),
                         [](const testing::TestParamInfo<WalkCase>& info) {
                             return info.param.Name;
                         });

// A UDP datagram with a hop-by-hop header over ::1 as tcpdump shows it, written out by hand.
const Bytes LoopbackHopByHopUdp = {
    0x6A, 0xB0, 0xBC, 0xDE, 0x00, 0x14, 0x00, 0x3F,  // version, class 0xAB, flow 0xBCDE, hop 63
    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 1,  // ::1
    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 1,  // ::1
    0x11, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00,  // hop-by-hop, PadN of 4
    0xA4, 0x10, 0x00, 0x35, 0x00, 0x0C, 0x00, 0x00,  // UDP 42000 -> 53, length 12
    'q',  'u',  'i',  'l'};

// Payload Length 0x0014 is 20: an 8-byte hop-by-hop header plus 12 bytes of UDP. UDP therefore
// starts at 48, its data at 56, and the datagram ends at 60. The second half rebuilds the same
// bytes from the fixtures, which checks the fixtures against an independent encoding.
TEST(DecodeIpv6Header, ReadsTheFixedHeaderOfAWrittenOutDatagram) {
    const Ipv6Header h = DecodeIpv6Header(View(LoopbackHopByHopUdp), NoHost);
    EXPECT_EQ(h.Version, 6);
    EXPECT_EQ(h.TrafficClass, 0xAB);
    EXPECT_EQ(h.FlowLabel, 0xBCDEu);
    EXPECT_EQ(h.PayloadLength, 20);
    EXPECT_EQ(h.NextHeader, NextHeaderHopByHop);
    EXPECT_EQ(h.HopLimit, 63);
    EXPECT_EQ(IpAddressText(h.Source), "::1");
    EXPECT_EQ(IpAddressText(h.Destination), "::1");
    EXPECT_EQ(h.Protocol, ProtocolUdp);
    EXPECT_EQ(h.TransportOffset, 48u);
    EXPECT_EQ(h.Length, 60u);
    EXPECT_EQ(Ipv6DataStartOffset(View(LoopbackHopByHopUdp), h), 56u);
    // And the other way: the same fields put together give the same bytes.
    const Fixed fixed{0xAB, 0xBCDE, 63, "::1", "::1"};
    Bytes udp = UdpHeader(42000, 53, 4);
    const char text[] = "quil";
    // Copies the four letters without the terminator over the filler that follows the 8-byte UDP
    // header.
    std::copy(text, text + 4, udp.begin() + 8);
    EXPECT_EQ(Datagram6(NextHeaderHopByHop, Join({Extension(ProtocolUdp), udp}), fixed),
              LoopbackHopByHopUdp);
}

// Every prefix of a datagram with a chain, each in a buffer of its own size so the sanitizer
// sees any read past it.
TEST(DecodeIpv6Header, AHeaderCutAtEveryByte) {
    // Hop-by-hop sits at 40, the fragment header at 48 and UDP at 56, for 72 bytes in all.
    const Bytes full = Datagram6(NextHeaderHopByHop, Join({Extension(NextHeaderFragment),
                                                           FragmentHeader(ProtocolUdp, 0, true),
                                                           UdpHeader(0x1234, 0x5678, 8)}));
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const Ipv6Header h = DecodeIpv6Header(View(part), NoHost);
        // Payload Length is 32, so 40 + 32 = 72 is never below n, and the received size always
        // wins.
        EXPECT_EQ(h.Length, n) << n;
        // The destination's last byte is 2 only once the whole 40-byte fixed header has arrived;
        // before that the test expects it to stay zero.
        EXPECT_EQ(h.Destination.Bytes[15], n >= 40 ? 2 : 0) << n;
        // Below 48 bytes the hop-by-hop header is incomplete, and from 48 to 55 the fragment
        // header is. From 56 the walk reaches UDP even though the UDP header itself is still
        // short.
        if (n < 48) {
            EXPECT_EQ(h.WalkEnd, Ipv6WalkEnd::Cut) << n;
            EXPECT_EQ(h.Protocol, NextHeaderHopByHop) << n;
        } else if (n < 56) {
            EXPECT_EQ(h.WalkEnd, Ipv6WalkEnd::Cut) << n;
            EXPECT_EQ(h.Protocol, NextHeaderFragment) << n;
            EXPECT_EQ(h.TransportOffset, 48u) << n;
        } else {
            EXPECT_EQ(h.WalkEnd, Ipv6WalkEnd::UpperLayer) << n;
            EXPECT_EQ(h.Protocol, ProtocolUdp) << n;
            EXPECT_EQ(h.TransportOffset, 56u) << n;
        }
        // The data start must never pass 64, which is 56 plus the 8-byte UDP header.
        EXPECT_LE(Ipv6DataStartOffset(View(part), h), 64u) << n;
    }
}

TEST(DecodeIpv6Header, ClassesDirectionAgainstEveryHostAddress) {
    const Ipv6AddressSet host(
        {Address6("2001:db8::7"), Address6("fe80::7"), Address6("2001:db8::7"), Address6("::1")});
    // The list holds 2001:db8::7 twice, so four inputs leave three addresses.
    EXPECT_EQ(host.size(), 3u) << "duplicates are dropped";
    struct Case {
        const char* Name;
        const char* Source;
        const char* Destination;
        PacketDirection Expected;
    };
    // When the source is a host address the result is Out, even if the destination is one too, as
    // on loopback. Otherwise a host destination gives In, and anything else is Through. Matching
    // compares whole addresses, so a shared last byte alone does not count.
    const Case cases[] = {
        {"to a global address is In", "2001:db8::5", "2001:db8::7", PacketDirection::In},
        {"to the link-local address is In", "fe80::5", "fe80::7", PacketDirection::In},
        {"from the host is Out", "2001:db8::7", "2001:db8::5", PacketDirection::Out},
        {"from one host address to another is Out", "fe80::7", "2001:db8::7", PacketDirection::Out},
        {"over loopback is Out", "::1", "::1", PacketDirection::Out},
        {"to a multicast group is Through", "fe80::5", "ff02::1", PacketDirection::Through},
        {"same last byte elsewhere is Through", "2001:db8:1::7", "2001:db8:2::7",
         PacketDirection::Through},
    };
    for (const Case& c : cases) {
        const Bytes d =
            Datagram6(ProtocolUdp, UdpHeader(1, 2), Fixed{0, 0, 64, c.Source, c.Destination});
        EXPECT_EQ(DecodeIpv6Header(View(d), host).Direction, c.Expected) << c.Name;
        EXPECT_EQ(DecodeIpv6Header(View(d), NoHost).Direction, PacketDirection::Through) << c.Name;
    }
}

TEST(Ipv6DataStartOffset, FollowsTheUpperLayerHeader) {
    struct Case {
        const char* Name;
        Bytes Datagram;
        std::size_t Expected;
    };
    // The data offset follows the upper-layer header: UDP gives 40 + 8 = 48, and TCP with data
    // offset 8 gives 40 + 32 = 72. TCP cut before its data-offset byte falls back to the transport
    // offset, 40, and ICMPv6 data is expected 4 bytes in. A later fragment's data starts right
    // after the fragment header. No-next-header and a cut chain give 0.
    const Case cases[] = {
        {"UDP", Datagram6(ProtocolUdp, UdpHeader(1, 2, 10)), 48},
        {"UDP after a hop-by-hop header",
         Datagram6(NextHeaderHopByHop, Join({Extension(ProtocolUdp), UdpHeader(1, 2, 10)})), 56},
        {"TCP with options", Datagram6(ProtocolTcp, TcpHeader(1, 2, 8, 10)), 72},
        {"TCP header cut before its data offset",
         Cut(Datagram6(ProtocolTcp, TcpHeader(1, 2, 8)), 52), 40},
        {"ICMPv6", Datagram6(ProtocolIcmpv6, IcmpEcho(4)), 44},
        {"later fragment: its bytes are all data",
         Datagram6(NextHeaderFragment, Join({FragmentHeader(ProtocolUdp, 8, false), Bytes(9, 1)})),
         48},
        {"not kept", Datagram6(NextHeaderNone, Bytes(8, 0)), 0},
        {"cut chain", Datagram6(NextHeaderHopByHop, Bytes(4, 0)), 0},
    };
    for (const Case& c : cases) {
        const ByteView d = View(c.Datagram);
        EXPECT_EQ(Ipv6DataStartOffset(d, DecodeIpv6Header(d, NoHost)), c.Expected) << c.Name;
    }
}

TEST(NextHeaderName, NamesTheHeadersTheWalkKnows) {
    EXPECT_STREQ(NextHeaderName(0), "Hop-by-Hop Options");
    EXPECT_STREQ(NextHeaderName(44), "Fragment");
    EXPECT_STREQ(NextHeaderName(58), "ICMPv6");
    EXPECT_STREQ(NextHeaderName(17), "UDP");
    EXPECT_EQ(NextHeaderName(1), nullptr);
    EXPECT_EQ(NextHeaderName(253), nullptr);
    // Every value that IsIpv6ExtensionHeader accepts must have a name, so adding an extension type
    // to the walk requires adding its name as well.
    for (int type = 0; type < 256; ++type) {
        if (IsIpv6ExtensionHeader(static_cast<std::uint8_t>(type))) {
            EXPECT_NE(NextHeaderName(static_cast<std::uint8_t>(type)), nullptr) << type;
        }
    }
}

}  // namespace
}  // namespace quillon
