/*
 * Tests Ipv4DatagramOf and IpDatagramOf on frames of each handled link type. Small helpers put
 * Ethernet, Linux cooked, cooked v2, null or loop headers in front of a fixed IPv4 or IPv6
 * datagram. Each parameterized case says whether a datagram must be found and, for the
 * either-version function, which version. A found view must hold exactly the datagram bytes and
 * end where the frame ends, so it points into the frame. Unknown link types, labels that disagree
 * with the version nibble and frames cut inside their headers must give nothing.
 */
#include "core/datagram/LinkLayer.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <cstdint>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 20-byte IPv4 header with four bytes after it.
const Bytes Datagram = {0x45, 0, 0, 24, 0,   0, 0, 0, 64, 17, 0, 0,
                        127,  0, 0, 1,  127, 0, 0, 1, 1,  2,  3, 4};

// Takes head by value so temporaries can be passed and calls nested, as in
// Join(Join(Cooked(0x8100), {0, 5, 8, 0}), Datagram).
Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Twelve 0xAA address bytes, then each type big-endian; any type other than 0x0800 or 0x86DD also
// gets two tag control bytes after it. So {0x8100, 0x0800} appends 81 00 00 05 08 00, giving an
// 18-byte header.
Bytes Ethernet(std::vector<std::uint16_t> types) {
    Bytes frame(12, 0xAA);
    for (const std::uint16_t type : types) {
        frame.push_back(static_cast<std::uint8_t>(type >> 8));
        frame.push_back(static_cast<std::uint8_t>(type));
        if (type != 0x0800 && type != 0x86DD) {
            frame.push_back(0x00);  // tag control information
            frame.push_back(0x05);
        }
    }
    return frame;
}

// A 16-byte Linux cooked header: fourteen zero bytes, then the protocol big-endian in the last
// two.
Bytes Cooked(std::uint16_t protocol) {
    Bytes header(14, 0);
    header.push_back(static_cast<std::uint8_t>(protocol >> 8));
    header.push_back(static_cast<std::uint8_t>(protocol));
    return header;
}

// A 20-byte cooked v2 header with the protocol big-endian in its first two bytes and zeros
// elsewhere.
Bytes Cooked2(std::uint16_t protocol) {
    Bytes header(20, 0);
    header[0] = static_cast<std::uint8_t>(protocol >> 8);
    header[1] = static_cast<std::uint8_t>(protocol);
    return header;
}

// CarriesDatagram says whether the frame must yield exactly Datagram; Name becomes the generated
// test's name.
struct LinkCase {
    const char* Name;
    int LinkType;
    Bytes Frame;
    bool CarriesDatagram;
};

class Ipv4DatagramOfCases : public testing::TestWithParam<LinkCase> {};

TEST_P(Ipv4DatagramOfCases, FindsTheDatagramOrNothing) {
    const LinkCase& c = GetParam();
    const ByteView found = Ipv4DatagramOf(c.LinkType, ByteView(c.Frame.data(), c.Frame.size()));
    if (!c.CarriesDatagram) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), Datagram.size());
    EXPECT_EQ(Bytes(found.begin(), found.end()), Datagram);
    EXPECT_EQ(found.end(), c.Frame.data() + c.Frame.size());  // it points into the frame
}

// Tags add four bytes each, so QinQ stacks two before the IPv4 type. Null headers take family 2 in
// either byte order, while DLT_LOOP with family 24 yields no IPv4 datagram. DLT_RAW rejects a
// first byte whose version nibble is 6, and an empty view gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Frames, Ipv4DatagramOfCases,
    testing::Values(
        LinkCase{"Ethernet", DLT_EN10MB, Join(Ethernet({0x0800}), Datagram), true},
        LinkCase{"EthernetVlan", DLT_EN10MB, Join(Ethernet({0x8100, 0x0800}), Datagram), true},
        LinkCase{"EthernetQinQ", DLT_EN10MB, Join(Ethernet({0x88A8, 0x8100, 0x0800}), Datagram),
                 true},
        LinkCase{"EthernetIpv6", DLT_EN10MB, Join(Ethernet({0x86DD}), Datagram), false},
        LinkCase{"EthernetArpInVlan", DLT_EN10MB, Join(Ethernet({0x8100, 0x0806}), Datagram),
                 false},
        LinkCase{"EthernetHeaderOnly", DLT_EN10MB, Ethernet({0x0800}), false},
        LinkCase{"EthernetCutInTag", DLT_EN10MB,
                 Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0, 0}, false},
        LinkCase{"Truncated", DLT_EN10MB, Bytes{1, 2, 3}, false},
        LinkCase{"Cooked", DLT_LINUX_SLL, Join(Cooked(0x0800), Datagram), true},
        LinkCase{"CookedVlan", DLT_LINUX_SLL, Join(Join(Cooked(0x8100), {0, 5, 8, 0}), Datagram),
                 true},
        LinkCase{"CookedArp", DLT_LINUX_SLL, Join(Cooked(0x0806), Datagram), false},
        LinkCase{"Cooked2", DLT_LINUX_SLL2, Join(Cooked2(0x0800), Datagram), true},
        LinkCase{"Cooked2Ipv6", DLT_LINUX_SLL2, Join(Cooked2(0x86DD), Datagram), false},
        LinkCase{"NullHostOrder", DLT_NULL, Join({2, 0, 0, 0}, Datagram), true},
        LinkCase{"NullNetworkOrder", DLT_NULL, Join({0, 0, 0, 2}, Datagram), true},
        LinkCase{"LoopInet6", DLT_LOOP, Join({0, 0, 0, 24}, Datagram), false},
        LinkCase{"Loop", DLT_LOOP, Join({0, 0, 0, 2}, Datagram), true},
        LinkCase{"Raw", DLT_RAW, Datagram, true},
        LinkCase{"RawIpv6", DLT_RAW, Bytes{0x60, 0, 0, 0}, false},
        LinkCase{"Ipv4", DLT_IPV4, Datagram, true}, LinkCase{"Empty", DLT_RAW, Bytes{}, false},
        LinkCase{"UnknownLinkType", DLT_IEEE802_11, Join(Ethernet({0x0800}), Datagram), false}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.Name; });

// Every frame above, through the function for either version: the same IPv4 bytes, version 4.
TEST_P(Ipv4DatagramOfCases, EitherVersionFindsTheSameIpv4Datagram) {
    const LinkCase& c = GetParam();
    const ByteView frame(c.Frame.data(), c.Frame.size());
    const ByteView v4 = Ipv4DatagramOf(c.LinkType, frame);
    const CarriedDatagram either = IpDatagramOf(c.LinkType, frame);
    // No IPv4 result does not mean no datagram: IpDatagramOf may still find IPv6 here, so only
    // version 4 is ruled out.
    if (v4.empty()) {
        EXPECT_NE(either.Version, 4);
        return;
    }
    // The same data pointer and size show that both functions locate the same bytes inside the
    // frame.
    EXPECT_EQ(either.Datagram.data(), v4.data());
    EXPECT_EQ(either.Datagram.size(), v4.size());
    EXPECT_EQ(either.Version, 4);
}

// A 40-byte IPv6 header (no payload) with four bytes after it.
const Bytes Datagram6 = {0x60, 0, 0, 0, 0, 4, 59, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0,    1, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4};

// Four bytes of family, most significant first when networkOrder is set, otherwise least
// significant first. NullHeader(24, true) gives 0 0 0 24, and NullHeader(24, false) gives 24 0 0
// 0.
Bytes NullHeader(std::uint32_t family, bool networkOrder) {
    Bytes header(4);
    for (int i = 0; i < 4; ++i) {
        const int shift = networkOrder ? 24 - 8 * i : 8 * i;
        header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(family >> shift);
    }
    return header;
}

// DatagramSize is the expected length of the found view and is only checked when Version is
// nonzero.
struct EitherCase {
    const char* Name;
    int LinkType;
    Bytes Frame;
    int Version;  // 0: no datagram
    std::size_t DatagramSize;
};

class IpDatagramOfCases : public testing::TestWithParam<EitherCase> {};

TEST_P(IpDatagramOfCases, FindsTheDatagramAndItsVersion) {
    const EitherCase& c = GetParam();
    const CarriedDatagram found =
        IpDatagramOf(c.LinkType, ByteView(c.Frame.data(), c.Frame.size()));
    EXPECT_EQ(found.Version, c.Version);
    if (c.Version == 0) {
        EXPECT_TRUE(found.Datagram.empty());
        return;
    }
    ASSERT_EQ(found.Datagram.size(), c.DatagramSize);
    EXPECT_EQ(found.Datagram.end(), c.Frame.data() + c.Frame.size());
    // The version nibble of the first found byte must equal the reported version, which also
    // catches a view starting at the wrong offset.
    EXPECT_EQ(found.Datagram.U8(0) >> 4, c.Version);
}

// The IPv4 datagram with its first byte set to 0x65: version nibble 6 over a header length of 5,
// so a link label and the bytes disagree.
const Bytes Datagram4As6 = [] {
    Bytes d = Datagram;
    d[0] = 0x65;
    return d;
}();
// The IPv6 datagram with version nibble 4, so an IPv6 label on it must yield nothing.
const Bytes Datagram6As4 = [] {
    Bytes d = Datagram6;
    d[0] = 0x45;
    return d;
}();
// Size4 is 24 (a 20-byte header plus four bytes) and Size6 is 44 (a 40-byte header plus four).
const std::size_t Size4 = Datagram.size();
const std::size_t Size6 = Datagram6.size();

// Null and loop headers take IPv6 families 24, 28 and 30 in the byte orders shown, family 2 for
// IPv4, and reject family 10. An IPv6 family over IPv4 bytes yields nothing. Link types 14 and 101
// are given as plain numbers and, like DLT_RAW, take either version from the first nibble.
// DLT_IPV4 and DLT_IPV6 refuse the other version.
INSTANTIATE_TEST_SUITE_P(
    Frames, IpDatagramOfCases,
    testing::Values(
        EitherCase{"Ethernet", DLT_EN10MB, Join(Ethernet({0x86DD}), Datagram6), 6, Size6},
        EitherCase{"EthernetVlan", DLT_EN10MB, Join(Ethernet({0x8100, 0x86DD}), Datagram6), 6,
                   Size6},
        EitherCase{"EthernetQinQ", DLT_EN10MB, Join(Ethernet({0x88A8, 0x8100, 0x86DD}), Datagram6),
                   6, Size6},
        EitherCase{"EthernetIpv4", DLT_EN10MB, Join(Ethernet({0x0800}), Datagram), 4, Size4},
        EitherCase{"EthernetIpv6LabelOnIpv4", DLT_EN10MB, Join(Ethernet({0x86DD}), Datagram6As4), 0,
                   0},
        // An IPv4 label keeps the IPv4 rule, and the decoder reads version 6 as IPv6.
        EitherCase{"EthernetIpv4LabelOnIpv6", DLT_EN10MB, Join(Ethernet({0x0800}), Datagram4As6), 6,
                   Size4},
        EitherCase{"EthernetHeaderOnly", DLT_EN10MB, Ethernet({0x86DD}), 0, 0},
        EitherCase{"EthernetCutInTag", DLT_EN10MB, Join(Ethernet({0x8100}), {0x86}), 0, 0},
        EitherCase{"EthernetArp", DLT_EN10MB, Join(Ethernet({0x0806}), Datagram6), 0, 0},
        EitherCase{"Cooked", DLT_LINUX_SLL, Join(Cooked(0x86DD), Datagram6), 6, Size6},
        EitherCase{"CookedVlan", DLT_LINUX_SLL,
                   Join(Join(Cooked(0x8100), {0, 5, 0x86, 0xDD}), Datagram6), 6, Size6},
        EitherCase{"Cooked2", DLT_LINUX_SLL2, Join(Cooked2(0x86DD), Datagram6), 6, Size6},
        EitherCase{"Cooked2Ipv4", DLT_LINUX_SLL2, Join(Cooked2(0x0800), Datagram), 4, Size4},
        EitherCase{"NullInet6NetBsdHostOrder", DLT_NULL, Join(NullHeader(24, false), Datagram6), 6,
                   Size6},
        EitherCase{"NullInet6FreeBsdNetworkOrder", DLT_NULL, Join(NullHeader(28, true), Datagram6),
                   6, Size6},
        EitherCase{"NullInet6Darwin", DLT_NULL, Join(NullHeader(30, false), Datagram6), 6, Size6},
        EitherCase{"LoopInet6", DLT_LOOP, Join(NullHeader(24, true), Datagram6), 6, Size6},
        EitherCase{"NullInet", DLT_NULL, Join(NullHeader(2, false), Datagram), 4, Size4},
        EitherCase{"NullInet6OnIpv4", DLT_NULL, Join(NullHeader(30, false), Datagram), 0, 0},
        EitherCase{"NullOtherFamily", DLT_NULL, Join(NullHeader(10, false), Datagram6), 0, 0},
        EitherCase{"NullHeaderOnly", DLT_NULL, NullHeader(30, false), 0, 0},
        EitherCase{"Raw6", DLT_RAW, Datagram6, 6, Size6},
        EitherCase{"Raw4", DLT_RAW, Datagram, 4, Size4},
        EitherCase{"RawOpenBsd6", 14, Datagram6, 6, Size6},
        EitherCase{"LinkTypeRaw6", 101, Datagram6, 6, Size6},
        EitherCase{"LinkTypeRaw4", 101, Datagram, 4, Size4},
        EitherCase{"RawOtherVersion", DLT_RAW, Bytes{0x50, 0, 0, 0}, 0, 0},
        EitherCase{"RawEmpty", DLT_RAW, Bytes{}, 0, 0},
        EitherCase{"Ipv4", DLT_IPV4, Datagram, 4, Size4},
        EitherCase{"Ipv4LinkOnIpv6", DLT_IPV4, Datagram6, 0, 0},
        EitherCase{"Ipv6", DLT_IPV6, Datagram6, 6, Size6},
        EitherCase{"Ipv6LinkOnIpv4", DLT_IPV6, Datagram, 0, 0},
        EitherCase{"UnknownLinkType", DLT_IEEE802_11, Join(Ethernet({0x86DD}), Datagram6), 0, 0}),
    [](const testing::TestParamInfo<EitherCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace quillon
