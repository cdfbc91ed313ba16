// Real IPv6 traffic over ::1 (ICMPv6 echo, UDP, TCP), captured through the session in process and
// through the capture helper (the window's way), recorded byte for byte as tcpdump saw it, with
// the directions of the host's own address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/capture/CaptureSession.h"
#include "core/store/PacketStore.h"
#include "tests/core/capture/LiveNet.h"

namespace quillon {
namespace {

using namespace live;

constexpr std::uint16_t UdpPort = 47231;
constexpr std::uint16_t TcpPort = 47232;
constexpr std::uint16_t EchoId = 0x5157;
// Only the test's own datagrams: loopback may carry other traffic meanwhile.
const std::string OwnTraffic = "ip6 and (udp port 47231 or tcp port 47232 or (icmp6 and "
                               "(ip6[40] == 128 or ip6[40] == 129) and ip6[44:2] == 0x5157))";

sockaddr_in6 Loopback6(std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return address;
}

Fd Socket6(int type, int protocol, std::uint16_t bindPort = 0, bool bind = false) {
    Fd fd(socket(AF_INET6, type | SOCK_CLOEXEC, protocol));
    if (!fd) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    if (bind) {
        const int on = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in6 address = Loopback6(bindPort);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
        }
    }
    return fd;
}

// Two echo requests (the kernel answers them), three UDP datagrams and a short TCP conversation.
void SendOwnTraffic() {
    Fd ping = Socket6(SOCK_RAW, IPPROTO_ICMPV6);
    for (std::uint16_t seq = 1; seq <= 2; ++seq) {
        std::uint8_t echo[16] = {ICMP6_ECHO_REQUEST, 0, 0, 0, EchoId >> 8, EchoId & 0xFF, 0,
                                 static_cast<std::uint8_t>(seq), 'q', 'u', 'i', 'l', 'l', 'o', 'n'};
        const sockaddr_in6 to = Loopback6(0);
        // The kernel fills the ICMPv6 checksum in.
        ASSERT_GT(sendto(ping.get(), echo, sizeof echo, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to),
                  0);
    }
    Fd sink = Socket6(SOCK_DGRAM, 0, UdpPort, true);
    Fd udp = Socket6(SOCK_DGRAM, 0);
    for (int i = 0; i < 3; ++i) {
        const std::string text = "datagram " + std::to_string(i);
        const sockaddr_in6 to = Loopback6(UdpPort);
        ASSERT_GT(sendto(udp.get(), text.data(), text.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  0);
    }
    Fd listener = Socket6(SOCK_STREAM, 0, TcpPort, true);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    Fd client = Socket6(SOCK_STREAM, 0);
    const sockaddr_in6 server = Loopback6(TcpPort);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(send(client.get(), "hello", 5, 0), 5);
    char buffer[16];
    ASSERT_EQ(recv(accepted.get(), buffer, sizeof buffer, 0), 5);
    ASSERT_EQ(send(accepted.get(), "ok", 2, 0), 2);
    ASSERT_EQ(recv(client.get(), buffer, sizeof buffer, 0), 2);
    client = Fd();
    accepted = Fd();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The IPv6 datagrams of tcpdump's file on loopback (Ethernet frames), each cut to its length.
std::vector<Bytes> Ipv6DatagramsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    std::vector<Bytes> datagrams;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    if (file.size() < 24 || u32(20) != 1) {
        return datagrams;
    }
    std::size_t at = 24;
    while (at + 16 <= file.size()) {
        const std::uint32_t length = u32(at + 8);
        at += 16;
        if (at + length > file.size()) {
            break;
        }
        const auto* frame = reinterpret_cast<const std::uint8_t*>(file.data() + at);
        at += length;
        if (length < 54 || (frame[12] << 8 | frame[13]) != 0x86DD) {
            continue;
        }
        const std::size_t total = 40 + (frame[18] << 8 | frame[19]);
        datagrams.emplace_back(frame + 14, frame + std::min<std::size_t>(length, 14 + total));
    }
    return datagrams;
}

// Whether the datagram is one of the test's own (as OwnTraffic selects them).
bool IsOwn(const Bytes& d) {
    if (d.size() < 48 || d[6] == 0) {
        return false;
    }
    const std::uint16_t source = d[40] << 8 | d[41];
    const std::uint16_t dest = d[42] << 8 | d[43];
    switch (d[6]) {
        case IPPROTO_UDP:
            return source == UdpPort || dest == UdpPort;
        case IPPROTO_TCP:
            return source == TcpPort || dest == TcpPort;
        case IPPROTO_ICMPV6:
            return (d[40] == 128 || d[40] == 129) && (d[44] << 8 | d[45]) == EchoId;
        default:
            return false;
    }
}

class Ipv6Live : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!CanCapture()) {
            GTEST_SKIP() << NoRightsMessage;
        }
        char pattern[] = "/tmp/quillon-ipv6-live-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        session_.TerminateWorker();
        if (!dir_.empty()) {
            std::system(("rm -rf " + dir_).c_str());
        }
    }

    std::string dir_;
    PacketStore store_;
    CaptureSession session_{store_};
};

TEST_P(Ipv6Live, OverLoopbackEveryDatagramIsRecordedAsTcpdumpSawIt) {
    const bool throughHelper = GetParam();
    Tcpdump witness("lo", dir_ + "/witness.pcap", OwnTraffic);
    ASSERT_TRUE(witness.Ready());

    session_.SetIpVersions(IpVersions::V4AndV6);
    ASSERT_TRUE(session_.ResetCaptureStore(64));
    if (throughHelper) {
        session_.SetCaptureHelper(QUILLON_CAPTURE_HELPER);
        const HelperOpening opening = session_.OpenAdapter({0, 0, 0, 0}, "lo");
        ASSERT_TRUE(opening.Error.empty()) << opening.Error;
    } else {
        ASSERT_TRUE(session_.StartLayer() && session_.CreateSocket() &&
                    session_.BindInterface("lo") && session_.SwitchToReceiveAll())
            << session_.LastLayerError();
    }
    session_.State().Release();
    session_.StartWorker(CaptureOptions{}, {127, 0, 0, 1});
    ASSERT_TRUE(session_.WorkerRunning());

    SendOwnTraffic();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    session_.State().Hold();
    store_.StopRequested = true;
    session_.TerminateWorker();

    // tcpdump's file, stopped a moment later, read as it wrote it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    witness.Stop();
    const std::vector<Bytes> seen = Ipv6DatagramsOf(dir_ + "/witness.pcap");
    std::vector<Bytes> recorded;
    for (std::int32_t n = store_.FirstPacket(); n <= store_.PacketCount(); ++n) {
        const TPacketRecord record = store_.Record(n);
        const std::vector<std::uint8_t> bytes = store_.ReadPacketBytes(n);
        if (record.EtherType != 0x86DD || !IsOwn(bytes)) {
            continue;
        }
        recorded.push_back(bytes);
        // From ::1 to ::1: the host's own address is the source.
        EXPECT_EQ(record.Direction, static_cast<std::int8_t>(PacketDirection::Out));
        EXPECT_EQ(record.Protocol, bytes[6]);
        if (bytes[6] == IPPROTO_ICMPV6) {
            EXPECT_EQ(record.SourcePort, -1);
        } else {
            EXPECT_EQ(record.SourcePort, bytes[40] << 8 | bytes[41]);
        }
    }
    // 2 requests and 2 replies, 3 UDP datagrams, and the TCP conversation's segments.
    EXPECT_GE(seen.size(), 4u + 3u + 6u);
    EXPECT_EQ(recorded.size(), seen.size());
    EXPECT_TRUE(recorded == seen) << "the records differ from tcpdump's datagrams";
    EXPECT_GE(session_.State().Counts().ReceivedIpv6, seen.size());
}

INSTANTIATE_TEST_SUITE_P(Paths, Ipv6Live, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughTheHelper" : "InProcess");
                         });

}  // namespace
}  // namespace quillon
