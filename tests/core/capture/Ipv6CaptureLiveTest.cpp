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
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace live;

// The port numbers also appear literally in OwnTraffic below, so a change here must be made there
// too.
constexpr std::uint16_t UdpPort = 47231;
constexpr std::uint16_t TcpPort = 47232;
// Written into bytes 4 and 5 of each echo request, which is where OwnTraffic's ip6[44:2] and
// IsOwn's d[44], d[45] look for it.
constexpr std::uint16_t EchoId = 0x5157;
// Only the test's own datagrams: loopback may carry other traffic meanwhile.
const std::string OwnTraffic =
    "ip6 and (udp port 47231 or tcp port 47232 or (icmp6 and "
    "(ip6[40] == 128 or ip6[40] == 129) and ip6[44:2] == 0x5157))";

// Throws std::invalid_argument for text that inet_pton does not take as IPv6, so a bad constant
// stops the test instead of sending to ::.
sockaddr_in6 Address6(const std::string& text, std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), &address.sin6_addr) != 1) {
        throw std::invalid_argument(text);
    }
    address.sin6_port = htons(port);
    return address;
}

// SOCK_CLOEXEC keeps these descriptors out of the tcpdump child that Tcpdump forks.
Fd Socket6(int type, int protocol) {
    Fd fd(socket(AF_INET6, type | SOCK_CLOEXEC, protocol));
    if (!fd) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    return fd;
}

// SO_REUSEADDR lets the fixed ports be bound again by the next parameter's run while sockets of
// the previous one are still closing.
Fd Bound6(int type, const std::string& address, std::uint16_t port) {
    Fd fd = Socket6(type, 0);
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in6 at = Address6(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    return fd;
}

// The client ends of the test's traffic: sockets made where the traffic starts.
struct Clients {
    // Moved into SendOwnTraffic, which closes each socket when it returns.
    Fd Ping, Udp, Tcp;
};

Clients MakeClients() {
    // A raw ICMPv6 socket for the echo requests, a UDP socket and a TCP socket; inside InNamespace
    // they stay in that namespace.
    return {Socket6(SOCK_RAW, IPPROTO_ICMPV6), Socket6(SOCK_DGRAM, 0), Socket6(SOCK_STREAM, 0)};
}

// From `clients` to `server`: two echo requests (the kernel answers them), three UDP datagrams
// and a short TCP conversation.
void SendOwnTraffic(Clients clients, const std::string& server) {
    // Each pass sends one request with sequence number seq, so the two requests are told apart.
    for (std::uint8_t seq = 1; seq <= 2; ++seq) {
        // Type, code, a zero checksum, the identifier high byte first, the sequence number (its
        // low byte only), then the text; the 16th byte stays 0.
        std::uint8_t echo[16] = {ICMP6_ECHO_REQUEST,
                                 0,
                                 0,
                                 0,
                                 EchoId >> 8,
                                 EchoId & 0xFF,
                                 0,
                                 seq,
                                 'q',
                                 'u',
                                 'i',
                                 'l',
                                 'l',
                                 'o',
                                 'n'};
        // Port 0: a raw socket has no port.
        const sockaddr_in6 to = Address6(server, 0);
        // The kernel fills the ICMPv6 checksum in.
        ASSERT_GT(sendto(clients.Ping.get(), echo, sizeof echo, 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  0)
            << std::strerror(errno);
    }
    // Bound before the datagrams are sent and kept open until the function returns, so none of
    // them draws a "port unreachable" answer.
    Fd sink = Bound6(SOCK_DGRAM, server, UdpPort);
    for (int i = 0; i < 3; ++i) {
        const std::string text = "datagram " + std::to_string(i);
        const sockaddr_in6 to = Address6(server, UdpPort);
        ASSERT_GT(sendto(clients.Udp.get(), text.data(), text.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  0);
    }
    Fd listener = Bound6(SOCK_STREAM, server, TcpPort);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    const sockaddr_in6 at = Address6(server, TcpPort);
    ASSERT_EQ(connect(clients.Tcp.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0)
        << std::strerror(errno);
    // accept4 returns the server end of the connection just made; SOCK_CLOEXEC as for the other
    // sockets.
    Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    // "hello" one way and "ok" back give the capture segments with data in both directions besides
    // the handshake.
    ASSERT_EQ(send(clients.Tcp.get(), "hello", 5, 0), 5);
    char buffer[16];
    ASSERT_EQ(recv(accepted.get(), buffer, sizeof buffer, 0), 5);
    ASSERT_EQ(send(accepted.get(), "ok", 2, 0), 2);
    ASSERT_EQ(recv(clients.Tcp.get(), buffer, sizeof buffer, 0), 2);
    // Closing both ends makes the kernel send the closing segments, which the sleep below lets
    // pass while the sink and listener are still open.
    clients.Tcp = Fd();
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
    // Offset 20 of the file header is the link type, read in this machine's byte order; 1 is
    // Ethernet, and any other file gives no datagrams.
    if (file.size() < 24 || u32(20) != 1) {
        return datagrams;
    }
    std::size_t at = 24;
    while (at + 16 <= file.size()) {
        // Each record header is 16 bytes and its captured length is at offset 8.
        const std::uint32_t length = u32(at + 8);
        at += 16;
        // A record cut short by the file's end stops the reading.
        if (at + length > file.size()) {
            break;
        }
        const auto* frame = reinterpret_cast<const std::uint8_t*>(file.data() + at);
        at += length;
        // 54 is the 14-byte Ethernet header plus the 40-byte IPv6 header; only frames of EtherType
        // 0x86DD count.
        if (length < 54 || (frame[12] << 8 | frame[13]) != 0x86DD) {
            continue;
        }
        // The Payload Length at bytes 18 and 19 plus the fixed header; for a UDP datagram
        // "datagram 0" it is 8 + 10 = 18, so 58 bytes are kept and any padding after them is
        // dropped.
        const std::size_t total = 40 + (frame[18] << 8 | frame[19]);
        datagrams.emplace_back(frame + 14, frame + std::min<std::size_t>(length, 14 + total));
    }
    return datagrams;
}

// Whether the datagram is one of the test's own (as OwnTraffic selects them).
bool IsOwn(const Bytes& d) {
    // 48 is the fixed header and 8 bytes of the upper layer; a hop-by-hop header (next header 0)
    // is never the test's own.
    if (d.size() < 48 || d[6] == 0) {
        return false;
    }
    // Bytes 40 to 43 are the ports for UDP and TCP; for ICMPv6 byte 40 is the type instead.
    const std::uint16_t source = d[40] << 8 | d[41];
    const std::uint16_t dest = d[42] << 8 | d[43];
    switch (d[6]) {
        case IPPROTO_UDP:
            return source == UdpPort || dest == UdpPort;
        case IPPROTO_TCP:
            return source == TcpPort || dest == TcpPort;
        case IPPROTO_ICMPV6:
            // Types 128 and 129 are echo request and reply; bytes 44 and 45 hold the identifier.
            return (d[40] == 128 || d[40] == 129) && (d[44] << 8 | d[45]) == EchoId;
        default:
            return false;
    }
}

// The two ends of a veth pair with addresses of the documentation prefix (no duplicate address
// detection); the namespace's end is the other machine.
const std::string Namespace = "qv6wire";
const std::string RootEnd = "qv6w0";
const std::string NsEnd = "qv6w1";
const std::string RootAddress = "2001:db8:5157::1";
const std::string NsAddress = "2001:db8:5157::2";

void RemoveWire() {
    // Errors are ignored: either part may not exist. Deleting the root end also deletes its peer.
    Shell("ip link del " + RootEnd);
    Shell("ip netns del " + Namespace);
}

// Returns empty on success, or the step that failed after removing whatever was made.
std::string CreateWire() {
    RemoveWire();
    const std::string ns = "ip netns exec " + Namespace + " ";
    // IPv6 is switched on for both ends, and nodad makes each address usable at once.
    for (const std::string& step :
         {"ip netns add " + Namespace, "ip link add " + RootEnd + " type veth peer name " + NsEnd,
          "ip link set " + NsEnd + " netns " + Namespace,
          "sysctl -w net.ipv6.conf." + RootEnd + ".disable_ipv6=0",
          "ip -6 addr add " + RootAddress + "/64 dev " + RootEnd + " nodad",
          "ip link set " + RootEnd + " up",
          ns + "sysctl -w net.ipv6.conf." + NsEnd + ".disable_ipv6=0",
          ns + "ip -6 addr add " + NsAddress + "/64 dev " + NsEnd + " nodad",
          ns + "ip link set " + NsEnd + " up", ns + "ip link set lo up"}) {
        if (!Shell(step)) {
            RemoveWire();
            return step;
        }
    }
    return {};
}

// Where the traffic runs: loopback, or the veth pair with the namespace's end as the client.
enum class Path { LoopbackInProcess, LoopbackHelper, WireInProcess, WireHelper };

class Ipv6Live : public ::testing::TestWithParam<Path> {
  protected:
    // Skips, never fails, when the process cannot capture or the pair cannot be set up.
    void SetUp() override {
        if (!CanCapture()) {
            GTEST_SKIP() << NoRightsMessage;
        }
        wire_ = GetParam() == Path::WireInProcess || GetParam() == Path::WireHelper;
        if (wire_) {
            const std::string failed = CreateWire();
            if (!failed.empty()) {
                GTEST_SKIP() << NoVethMessage << failed;
            }
        }
    }
    void TearDown() override {
        // The worker stops before the pair goes, so it never reads from a removed device.
        session_.TerminateWorker();
        if (wire_) {
            RemoveWire();
        }
    }

    bool wire_ = false;
    quillon::test::TempFolder temp_{"ipv6-live"};
    // Set from temp_, which is declared before it and so is made first.
    std::string dir_ = temp_.Path();
    PacketStore store_;
    // Declared after store_, which it takes and which must exist first.
    CaptureSession session_{store_};
};

TEST_P(Ipv6Live, EveryDatagramIsRecordedAsTcpdumpSawItWithItsDirection) {
    const bool throughHelper = GetParam() == Path::LoopbackHelper || GetParam() == Path::WireHelper;
    const std::string device = wire_ ? RootEnd : "lo";
    const std::string server = wire_ ? RootAddress : "::1";
    // Started before the session opens, with OwnTraffic, so tcpdump and the session see the same
    // datagrams.
    Tcpdump witness(device, dir_ + "/witness.pcap", OwnTraffic);
    ASSERT_TRUE(witness.Ready());

    session_.SetIpVersions(IpVersions::V4AndV6);
    ASSERT_TRUE(session_.ResetCaptureStore(64));
    if (throughHelper) {
        session_.SetCaptureHelper(QUILLON_CAPTURE_HELPER);
        // The helper opens the device for the session; ReceivingAll tells whether it came up as
        // the in-process path does below.
        const HelperOpening opening = session_.OpenAdapter({0, 0, 0, 0}, device);
        ASSERT_TRUE(opening.ReceivingAll) << opening.Error;
    } else {
        ASSERT_TRUE(session_.StartLayer() && session_.CreateSocket() &&
                    session_.BindInterface(device) && session_.SwitchToReceiveAll())
            << session_.LastLayerError();
    }
    // The worker starts once the state is released; Hold below stops it taking more.
    session_.State().Release();
    session_.StartWorker(CaptureOptions{}, {127, 0, 0, 1});
    ASSERT_TRUE(session_.WorkerRunning());

    Clients clients;
    if (wire_) {
        // The clients come from the namespace, so on the wire the traffic starts at NsEnd.
        InNamespace(Namespace, [&] { clients = MakeClients(); });
    } else {
        clients = MakeClients();
    }
    SendOwnTraffic(std::move(clients), server);
    // Over a second, as tcpdump hands over a partly filled kernel block only then.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    session_.State().Hold();
    // The state is held and a stop requested before the worker is ended, so no datagram arrives
    // during shutdown.
    store_.StopRequested = true;
    session_.TerminateWorker();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    witness.Stop();

    const std::vector<Bytes> seen = Ipv6DatagramsOf(dir_ + "/witness.pcap");
    std::vector<Bytes> recorded;
    // Record numbers run from FirstPacket to PacketCount inclusive.
    for (std::int32_t n = store_.FirstPacket(); n <= store_.PacketCount(); ++n) {
        const TPacketRecord record = store_.Record(n);
        const std::vector<std::uint8_t> bytes = store_.ReadPacketBytes(n);
        // Loopback and the wire may carry other IPv6 or IPv4 traffic, which is left out as IsOwn
        // leaves it out of tcpdump's datagrams.
        if (record.EtherType != 0x86DD || !IsOwn(bytes)) {
            continue;
        }
        recorded.push_back(bytes);
        // Loopback is none of the host's addresses: Through, as 127.0.0.1 is; on the wire what
        // the namespace sends comes in, and the host's answers go out.
        const bool fromNamespace =
            wire_ && Address6(NsAddress, 0).sin6_addr.s6_addr[15] == bytes[23];
        const PacketDirection expected = !wire_          ? PacketDirection::Through
                                         : fromNamespace ? PacketDirection::In
                                                         : PacketDirection::Out;
        EXPECT_EQ(record.Direction, static_cast<std::int8_t>(expected)) << "packet " << n;
        EXPECT_EQ(record.Protocol, bytes[6]);
        // ICMPv6 records carry -1 for a port.
        EXPECT_EQ(record.SourcePort, bytes[6] == IPPROTO_ICMPV6 ? -1 : bytes[40] << 8 | bytes[41]);
    }
    // 2 requests and 2 replies, 3 UDP datagrams, and the TCP conversation's segments.
    EXPECT_GE(seen.size(), 4u + 3u + 6u);
    // The comparison below is order-sensitive: each record must match the datagram tcpdump saw at
    // the same place.
    EXPECT_EQ(recorded.size(), seen.size());
    EXPECT_TRUE(recorded == seen) << "the records differ from tcpdump's datagrams";
}

// The files tcpdump wrote (Ethernet and Linux cooked), opened as the window opens a capture file:
// as many datagrams kept as tshark finds.
TEST_P(Ipv6Live, TcpdumpsFilesReadBackAsTsharkCountsThem) {
    // Every parameter would write the same files; only the wire path has RootEnd.
    if (GetParam() != Path::WireInProcess) {
        GTEST_SKIP() << "one path makes the files";
    }
    {
        // An Ethernet file from the root end; "any" below gives tcpdump's Linux cooked link type.
        Tcpdump ethernet(RootEnd, dir_ + "/ethernet.pcap", "");
        // Only the pair's addresses: loopback may carry floods meanwhile.
        Tcpdump cooked("any", dir_ + "/cooked.pcap", "ip6 and net 2001:db8:5157::/64");
        ASSERT_TRUE(ethernet.Ready() && cooked.Ready());
        Clients clients;
        InNamespace(Namespace, [&] { clients = MakeClients(); });
        SendOwnTraffic(std::move(clients), RootAddress);
        // The closing brace ends both tcpdump processes, so their files are complete before they
        // are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    for (const std::string name : {"ethernet.pcap", "cooked.pcap"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ + "/" + name;
        // tshark prints one line per packet kept by the display filter, and wc counts them.
        FILE* tshark = popen(("tshark -r " + path +
                              " -Y '(ip or ipv6) and (icmp or icmpv6 or tcp or udp)' 2>/dev/null "
                              "| wc -l")
                                 .c_str(),
                             "r");
        ASSERT_NE(tshark, nullptr);
        long expected = -1;
        ASSERT_EQ(std::fscanf(tshark, "%ld", &expected), 1);
        pclose(tshark);
        // A count of 0 would mean tshark read nothing, which would make the comparison below
        // meaningless.
        ASSERT_GT(expected, 0);
        PacketStore store;
        CaptureSession session(store);
        session.SetIpVersions(IpVersions::V4AndV6);
        // 64 megabytes of capture memory, as the live test above uses.
        ASSERT_TRUE(session.ResetCaptureStore(64));
        ASSERT_TRUE(session.OpenCaptureFile(path)) << session.LastLayerError();
        session.State().Release();
        session.StartWorker(CaptureOptions{}, {127, 0, 0, 1});
        // WaitFor gives up after its default of three seconds.
        ASSERT_TRUE(WaitFor([&] { return session.SourceEnded(); }));
        EXPECT_EQ(store.PacketCount(), expected);
        // The file must have gone through the IPv6 path, not only been counted.
        EXPECT_GT(session.State().Counts().ReceivedIpv6, 0u);
        session.TerminateWorker();
    }
}

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
    static const char* const names[] = {"LoopbackInProcess", "LoopbackHelper", "WireInProcess",
                                        "WireHelper"};
    // Indexed by the enum's value, so these names follow the order of Path.
    return names[static_cast<int>(info.param)];
}

// Each test runs once per path, with PathName giving the suffix of its name.
INSTANTIATE_TEST_SUITE_P(Paths, Ipv6Live,
                         ::testing::Values(Path::LoopbackInProcess, Path::LoopbackHelper,
                                           Path::WireInProcess, Path::WireHelper),
                         PathName);

}  // namespace
}  // namespace quillon
