// IPv6 datagrams through the worker into the store, from capture files: kept beside IPv4 when
// the session takes both versions, skipped exactly as before under IPv4 only.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/capture/CaptureSession.h"
#include "tests/core/capture/FileLoadFixture.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/datagram/Ipv6Fixtures.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

using namespace quillon::testing;
using namespace quillon::test;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t StampUs = 1700000000000000;

Fixed Between(const char* source, const char* destination) {
    Fixed f;
    f.Source = source;
    f.Destination = destination;
    return f;
}

class Ipv6Capture : public FileLoadTest {
  protected:
    ::testing::AssertionResult Load(const std::string& path, IpVersions versions,
                                    CaptureOptions options = {}) {
        session_.SetIpVersions(versions);
        return FileLoadTest::Load(path, options);
    }
};

// One datagram of each kind, and what its record must say.
struct Kind {
    const char* Name;
    Bytes Datagram;
    bool Kept;
    std::uint8_t Protocol;
    std::int32_t SourcePort, DestPort;
    std::int8_t Direction;
};

std::vector<Kind> Kinds() {
    // Loopback is none of the host's addresses (as for IPv4): to and from ::1 is Through too.
    const Fixed out = Between("::1", "2001:db8::2");
    const Fixed in = Between("2001:db8::2", "::1");
    const Fixed through = Between("2001:db8::2", "2001:db8::3");
    return {
        {"Udp", Datagram6(ProtocolUdp, UdpHeader(5353, 53, 5), out), true, ProtocolUdp, 5353, 53,
         2},
        {"TcpAfterHopByHop",
         Datagram6(0, Join({Extension(ProtocolTcp), TcpHeader(80, 4000, 5, 3)}), in), true,
         ProtocolTcp, 80, 4000, 2},
        {"Icmpv6", Datagram6(ProtocolIcmpv6, IcmpEcho(4), through), true, ProtocolIcmpv6, -1, -1,
         2},
        {"LaterFragmentHasNoPorts",
         Datagram6(NextHeaderFragment, Join({FragmentHeader(ProtocolUdp, 10, false), Bytes(16, 7)}),
                   out),
         true, ProtocolUdp, 0, 0, 2},
        {"Sctp", Datagram6(132, Bytes(12, 0), out), false, 0, 0, 0, 0},
        {"CutChain", Datagram6(0, Bytes(4, 0), out), false, 0, 0, 0, 0},
    };
}

Bytes Udp4() {
    return MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 53));
}

TEST_F(Ipv6Capture, BothVersionsKeepIpv6RecordsReadFromTheirOwnBytes) {
    std::vector<FileFrame> frames{{EthernetFrame(Udp4()), StampUs}};
    for (const Kind& kind : Kinds())
        frames.push_back({EthernetFrame(kind.Datagram, 0x86DD), StampUs + 1});
    WritePcap(Path("mixed.pcap"), DLT_EN10MB, frames);

    ASSERT_TRUE(Load(Path("mixed.pcap"), IpVersions::V4AndV6));
    EXPECT_EQ(session_.Received(), frames.size());
    EXPECT_EQ(session_.State().Counts().ReceivedIpv6, Kinds().size());
    EXPECT_EQ(session_.Skipped(), 0u);
    std::int32_t number = 1;
    EXPECT_EQ(store_.Record(number).EtherType, 0x0800);
    EXPECT_EQ(store_.ReadPacketBytes(number), Udp4());
    for (const Kind& kind : Kinds()) {
        if (!kind.Kept)
            continue;
        ++number;
        SCOPED_TRACE(kind.Name);
        const TPacketRecord record = store_.Record(number);
        EXPECT_EQ(record.EtherType, 0x86DD);
        EXPECT_EQ(record.Protocol, kind.Protocol);
        EXPECT_EQ(record.SourcePort, kind.SourcePort);
        EXPECT_EQ(record.DestPort, kind.DestPort);
        EXPECT_EQ(record.Direction, kind.Direction);
        EXPECT_TRUE(record.SourceIp.empty());
        EXPECT_TRUE(record.DestIp.empty());
        EXPECT_EQ(store_.ReadPacketBytes(number), kind.Datagram);
    }
    EXPECT_EQ(store_.PacketCount(), number);
    // Other upper layers, and a chain cut short, are left out and counted by their number.
    const auto leftOut = session_.ProtocolsLeftOut();
    ASSERT_EQ(leftOut.size(), 2u);
    EXPECT_EQ(leftOut[0], (std::pair<std::uint8_t, std::uint64_t>{0, 1}));
    EXPECT_EQ(leftOut[1], (std::pair<std::uint8_t, std::uint64_t>{132, 1}));
}

TEST_F(Ipv6Capture, Ipv4OnlySkipsIpv6AsBefore) {
    std::vector<FileFrame> frames{{Udp4(), StampUs}};
    for (const Kind& kind : Kinds())
        frames.push_back({kind.Datagram, StampUs + 1});
    WritePcap(Path("raw.pcap"), DLT_RAW, frames);
    ASSERT_TRUE(Load(Path("raw.pcap"), IpVersions::V4Only));
    EXPECT_EQ(store_.PacketCount(), 1);
    EXPECT_EQ(session_.Received(), 1u);
    EXPECT_EQ(session_.Skipped(), Kinds().size());
    EXPECT_TRUE(session_.ProtocolsLeftOut().empty());
    // A file of IPv6 link type is one only a capture of both versions reads.
    WritePcap(Path("v6.pcap"), DLT_IPV6, {{Kinds()[0].Datagram, StampUs}});
    session_.SetIpVersions(IpVersions::V4Only);
    EXPECT_FALSE(session_.OpenCaptureFile(Path("v6.pcap")));
    ASSERT_TRUE(Load(Path("v6.pcap"), IpVersions::V4AndV6));
    EXPECT_EQ(store_.PacketCount(), 1);
}

// An IPv6 datagram may be 40 bytes longer than the longest IPv4 one; beyond that it is cut.
TEST_F(Ipv6Capture, TheLongestIpv6DatagramIsKeptWhole) {
    const Bytes longest = Datagram6(ProtocolUdp, UdpHeader(1, 2, 65535 - 8));
    ASSERT_EQ(longest.size(), 65575u);
    Bytes longer = longest;
    longer.push_back(0);
    WritePcap(Path("long.pcap"), DLT_RAW, {{longest, StampUs}, {longer, StampUs + 1}});
    ASSERT_TRUE(Load(Path("long.pcap"), IpVersions::V4AndV6));
    ASSERT_EQ(store_.PacketCount(), 2);
    EXPECT_EQ(store_.ReadPacketBytes(1), longest);
    // Its Payload Length says 65,535: the extra byte is no part of the datagram.
    EXPECT_EQ(store_.ReadPacketBytes(2), longest);
    EXPECT_EQ(session_.Cut(), 1u);
}

}  // namespace
}  // namespace quillon
