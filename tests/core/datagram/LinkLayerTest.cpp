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

Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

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

Bytes Cooked(std::uint16_t protocol) {
    Bytes header(14, 0);
    header.push_back(static_cast<std::uint8_t>(protocol >> 8));
    header.push_back(static_cast<std::uint8_t>(protocol));
    return header;
}

Bytes Cooked2(std::uint16_t protocol) {
    Bytes header(20, 0);
    header[0] = static_cast<std::uint8_t>(protocol >> 8);
    header[1] = static_cast<std::uint8_t>(protocol);
    return header;
}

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

}  // namespace
}  // namespace quillon
