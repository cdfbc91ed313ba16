// IPv4 and IPv6 traffic of every kept protocol over 127.0.0.1, ::1 and a veth pair in
// 2001:db8::/32, captured on "any" beside tcpdump: the statistics' conversations and their totals
// per IP version and per protocol equal what tshark counts in tcpdump's file, live and again when
// that file is opened. Skips without the right to capture, tshark or a veth pair.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/icmp6.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "core/capture/CaptureSession.h"
#include "core/stats/TrafficStats.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using test::CommandOutput;

using namespace live;

// These ports and the echo identifier are repeated as literals inside OwnTraffic. Changing one
// here means changing the filter string too, or the captures lose the test's traffic.
constexpr std::uint16_t UdpPort = 47301;
constexpr std::uint16_t TcpPort = 47302;
// Ping6 writes this big-endian into the ICMPv6 echo identifier. The filter reads it at ip6[40]+4,
// which is 40 bytes of IPv6 header plus 4 of ICMPv6. The IPv4 pings are matched at icmp[4:2].
constexpr std::uint16_t EchoId = 0x5130;
// Only the test's own datagrams: the interfaces may carry other traffic meanwhile.
const std::string OwnTraffic =
    "udp port 47301 or tcp port 47302 or (icmp and icmp[4:2] == 0x5130)"
    " or (icmp6 and (ip6[40] == 128 or ip6[40] == 129) and"
    " ip6[44:2] == 0x5130)";

// Turns text and a host-order port into an IPv6 socket address. Text that inet_pton rejects throws
// invalid_argument carrying that text, so a mistyped address stops the test instead of becoming
// ::.
sockaddr_in6 Endpoint6(const std::string& text, std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), &address.sin6_addr) != 1)
        throw std::invalid_argument(text);
    address.sin6_port = htons(port);
    return address;
}

// Opens an IPv6 socket and binds it only when bindTo is non-empty. An empty bindTo leaves the
// local address to connect or sendto. Failures throw with errno's text.
Fd Socket6(int type, int protocol, const std::string& bindTo = {}, std::uint16_t port = 0) {
    Fd fd(socket(AF_INET6, type | SOCK_CLOEXEC, protocol));
    if (!fd)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (!bindTo.empty()) {
        const int on = 1;
        // SO_REUSEADDR lets the fixed TCP port be bound again while an earlier connection on it
        // lingers.
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in6 at = Endpoint6(bindTo, port);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
            throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    return fd;
}

// Sends one datagram to `to`:port. A negative sendto result throws with errno's text.
void SendTo6(const Fd& from, const std::string& to, std::uint16_t port, const void* data,
             std::size_t size) {
    const sockaddr_in6 peer = Endpoint6(to, port);
    if (sendto(from.get(), data, size, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) <
        0)
        throw std::runtime_error(std::string("sendto6: ") + std::strerror(errno));
}

// Sends one ICMPv6 echo request from a fresh raw socket. The test counts on the kernel answering,
// so each call adds a request and a reply to the capture.
void Ping6(const std::string& to, std::uint8_t seq) {
    const Fd ping = Socket6(SOCK_RAW, IPPROTO_ICMPV6);
    // The kernel fills the checksum in.
    const std::uint8_t echo[12] = {
        ICMP6_ECHO_REQUEST, 0, 0, 0, EchoId >> 8, EchoId & 0xFF, 0, seq, 'q', 'i', '3', '0'};
    // Port 0, because a raw ICMPv6 socket has no port. The identifier and sequence travel inside
    // the message.
    SendTo6(ping, to, 0, echo, sizeof echo);
}

// Makes one TCP connection to `server`: a five-byte request and a two-byte reply. Being gtest
// ASSERTs in a void helper, a failure only returns from this function.
void TcpExchange6(const std::string& server) {
    const Fd listener = Socket6(SOCK_STREAM, 0, server, TcpPort);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    const Fd client = Socket6(SOCK_STREAM, 0);
    const sockaddr_in6 at = Endpoint6(server, TcpPort);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    // connect returns once the handshake is queued on the listener, so this accept does not block.
    Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(send(client.get(), "hello", 5, 0), 5);
    char buffer[16];
    ASSERT_EQ(recv(accepted.get(), buffer, sizeof buffer, 0), 5);
    ASSERT_EQ(send(accepted.get(), "ok", 2, 0), 2);
    ASSERT_EQ(recv(client.get(), buffer, sizeof buffer, 0), 2);
}

// What tshark counts of a file: frames per address pair (both versions), and frames and bytes per
// IP version and per kept protocol (ICMP and ICMPv6 together), bytes without the link header.
struct Counted {
    // Frames in both directions per address pair. The key is the pair in sorted order, so either
    // direction lands in the same entry.
    std::map<std::pair<std::string, std::string>, std::uint64_t> Pairs;
    // Index 0 is IPv4 and 1 is IPv6, the same order as TrafficTotals' VersionPackets and
    // VersionBytes.
    std::uint64_t Frames[2] = {};
    std::uint64_t Bytes[2] = {};
    std::map<std::string, std::uint64_t> Protocols;  // "tcp", "udp", "icmp"
};

// Runs tshark twice on the file. conv,ip and conv,ipv6 fill Pairs; io,phs fills the version and
// protocol totals. Bytes lose linkHeaderBytes per frame because the statistics count from the IP
// header.
Counted TsharkCounts(const std::string& path, std::uint64_t linkHeaderBytes) {
    Counted counted;
    std::istringstream conv(
        CommandOutput("tshark -n -r " + path + " -q -z conv,ip -z conv,ipv6 2>/dev/null"));
    for (std::string line; std::getline(conv, line);) {
        std::istringstream fields(line);
        std::string a, arrow, b;
        std::uint64_t framesBA = 0;
        // Only conversation rows have "<->" as their second word, so headers and separators are
        // skipped.
        if (!(fields >> a >> arrow >> b) || arrow != "<->")
            continue;
        // "<- frames bytes unit", "-> frames bytes unit", "total frames bytes unit"
        std::string word;
        std::vector<std::uint64_t> numbers;
        // A word made of digits and commas starts a frames, bytes, unit triple, and the two words
        // after it are skipped. So numbers collects the frame count of each column in turn: "a <->
        // b 4 296 bytes 3 210 bytes 7 506 bytes" gives 4, 3, 7.
        while (fields >> word && numbers.size() < 3) {
            if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
                word.find_first_not_of("0123456789,") == std::string::npos) {
                numbers.push_back(std::stoull(word));
                fields >> word;  // the bytes
                fields >> word;  // their unit
            }
        }
        if (numbers.size() >= 2) {
            // Adds the two directions' frames, 4 + 3 = 7 in that example. The total column is not
            // used.
            framesBA = numbers[0] + numbers[1];
            counted.Pairs[std::minmax(a, b)] += framesBA;
        }
    }
    // Protocol hierarchy lines look like "ip frames:10 bytes:800", indented by depth. A line whose
    // second word does not start with "frames:" is skipped.
    std::istringstream phs(CommandOutput("tshark -n -r " + path + " -q -z io,phs 2>/dev/null"));
    int version = -1;
    for (std::string line; std::getline(phs, line);) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            continue;
        std::istringstream fields(line.substr(indent));
        std::string name, frames, bytes;
        if (!(fields >> name >> frames >> bytes) || frames.rfind("frames:", 0) != 0)
            continue;
        // substr drops the "frames:" prefix (7 characters) and the "bytes:" prefix (6 characters).
        const std::uint64_t f = std::stoull(frames.substr(7));
        const std::uint64_t by = std::stoull(bytes.substr(6));
        // version remembers the last ip or ipv6 line. TCP, UDP and ICMP lines count only after
        // some IP level has been seen, so the link layer's line above it is ignored.
        if (name == "ip" || name == "ipv6") {
            version = name == "ip" ? 0 : 1;
            counted.Frames[version] += f;
            // For example, 10 IPv4 frames of 800 bytes under a 16-byte cooked header give 800 −
            // 160 = 640 IP bytes.
            counted.Bytes[version] += by - f * linkHeaderBytes;
        } else if (version >= 0 && (name == "tcp" || name == "udp")) {
            counted.Protocols[name] += f;
        } else if (version >= 0 && (name == "icmp" || name == "icmpv6")) {
            // ICMP and ICMPv6 share one count, which is compared with the ProtocolIcmp counter of
            // the statistics.
            counted.Protocols["icmp"] += f;
        }
    }
    return counted;
}

// The link header's bytes of a pcap file from "any": Linux cooked v1 (16) or v2 (20).
std::uint64_t LinkHeaderBytes(const std::string& path) {
    // The pcap global header is 24 bytes and its link type starts at byte 20. The low two bytes
    // are read in little-endian order. A file that cannot be read leaves zeros and so gives 16.
    std::ifstream in(path, std::ios::binary);
    std::uint8_t header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const std::uint32_t linkType = header[20] | header[21] << 8;
    // 276 is LINKTYPE_LINUX_SLL2, with its 20-byte header. Any other value is taken as cooked v1.
    return linkType == 276 ? 20 : 16;
}

// Compares one TrafficStats with tshark's counts: packets and bytes per IP version, packets per
// protocol (a protocol tshark never saw must be 0), and frames per address pair.
void ExpectSameCounts(const TrafficStats& stats, const Counted& tshark) {
    const TrafficTotals totals = stats.Totals();
    EXPECT_EQ(totals.VersionPackets[0], tshark.Frames[0]) << "IPv4";
    EXPECT_EQ(totals.VersionPackets[1], tshark.Frames[1]) << "IPv6";
    EXPECT_EQ(totals.VersionBytes[0], tshark.Bytes[0]) << "IPv4 bytes";
    EXPECT_EQ(totals.VersionBytes[1], tshark.Bytes[1]) << "IPv6 bytes";
    for (const auto& [name, protocol] : std::vector<std::pair<std::string, std::uint8_t>>{
             {"tcp", ProtocolTcp}, {"udp", ProtocolUdp}, {"icmp", ProtocolIcmp}}) {
        const auto it = tshark.Protocols.find(name);
        EXPECT_EQ(totals.PacketsOfProtocol(CountedProtocolIndex(protocol)),
                  it == tshark.Protocols.end() ? 0u : it->second)
            << name;
    }
    std::map<std::pair<std::string, std::string>, std::uint64_t> pairs;
    // Rows with different protocols or ports between the same two addresses are summed into one
    // entry, because tshark's conv tables count per address pair only.
    for (const Conversation& row : stats.Conversations(false))
        pairs[std::minmax(IpAddressText(row.AddressA), IpAddressText(row.AddressB))] +=
            row.PacketsAtoB + row.PacketsBtoA;
    EXPECT_EQ(pairs, tshark.Pairs);
}

TEST(BothVersionsStatsLive, ConversationsAndTotalsEqualTsharksCountsLiveAndFromTheFile) {
    if (!CanCapture())
        GTEST_SKIP() << NoRightsMessage;
    if (!Shell("command -v tshark >/dev/null"))
        GTEST_SKIP() << "no tshark";
    // At most four digits keep the namespace and interface names apart from a concurrent run and
    // no longer than ten characters.
    const std::string tag = std::to_string(getpid() % 10000);
    const VethPair pair{
        "qi30ns" + tag, "qi30r" + tag, "qi30n" + tag, "198.18.30.1", "198.18.30.2", "", ""};
    if (const std::string failed = CreateVethPair(pair); !failed.empty())
        GTEST_SKIP() << NoVethMessage << failed;
    const std::string rootIp6 = "2001:db8:30::1";
    const std::string nsIp6 = "2001:db8:30::2";
    const std::string ns = "ip netns exec " + pair.Namespace + " ";
    // IPv6 is enabled on both veth ends. nodad makes each address usable at once rather than
    // tentative during duplicate address detection, so the binds below succeed.
    ASSERT_TRUE(Shell("sysctl -qw net.ipv6.conf." + pair.RootEnd + ".disable_ipv6=0") &&
                Shell("ip addr add " + rootIp6 + "/64 dev " + pair.RootEnd + " nodad") &&
                Shell(ns + "sysctl -qw net.ipv6.conf." + pair.NsEnd + ".disable_ipv6=0") &&
                Shell(ns + "ip addr add " + nsIp6 + "/64 dev " + pair.NsEnd + " nodad"));
    const test::TempFolder folder("both");
    const std::string file = folder.File("tcpdump.pcap");

    PacketStore store;
    CaptureSession session(store, true);
    session.SetIpVersions(IpVersions::V4AndV6);
    // This is the same filter tcpdump gets, so both captures keep the same frames.
    session.SetCaptureExpression(OwnTraffic);
    ASSERT_TRUE(session.ResetCaptureStore(CaptureOptions{}.CaptureMemoryMb));
    ASSERT_TRUE(session.CreateSocket() && session.BindInterface("any") &&
                session.SwitchToReceiveAll())
        << session.LastLayerError();
    session.State().Release();
    // The worker runs and tcpdump must report ready before anything is sent, so both captures see
    // all the traffic.
    session.StartWorker(CaptureOptions{}, {127, 0, 0, 1});
    TrafficStats* stats = session.Statistics();
    ASSERT_NE(stats, nullptr);
    Tcpdump tcpdump("any", file, OwnTraffic);
    ASSERT_TRUE(tcpdump.Ready());

    {
        // Loopback, IPv4: three datagrams, two pings and a TCP exchange.
        const Fd sink = UdpSink("127.0.0.1", UdpPort);
        const Fd udp = BoundSocket(SOCK_DGRAM, 0, "127.0.0.1", 0);
        // IPv4 payloads of 40, 41 and 42 bytes; the IPv6 ones below are 8, 9 and 10 bytes.
        for (int i = 0; i < 3; ++i)
            SendUdp(udp, "127.0.0.1", UdpPort, Bytes(40 + i, 'x'));
        const Fd icmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, "127.0.0.1", 0);
        SendPing(icmp, "127.0.0.1", EchoId, 1, "qi30");
        SendPing(icmp, "127.0.0.1", EchoId, 2, "qi30");
        const Fd listener = BoundSocket(SOCK_STREAM, 0, "127.0.0.1", TcpPort);
        ASSERT_EQ(listen(listener.get(), 1), 0);
        TcpExchange(BoundSocket(SOCK_STREAM, 0, "127.0.0.1", 0), listener, "127.0.0.1", TcpPort,
                    "hello");
        // Loopback, IPv6: the same.
        const Fd sink6 = Socket6(SOCK_DGRAM, 0, "::1", UdpPort);
        const Fd udp6 = Socket6(SOCK_DGRAM, 0);
        for (int i = 0; i < 3; ++i) {
            const std::string payload(8 + i, 'd');
            SendTo6(udp6, "::1", UdpPort, payload.data(), payload.size());
        }
        Ping6("::1", 1);
        Ping6("::1", 2);
        TcpExchange6("::1");
        // The veth pair: from the namespace to the root end, both versions.
        const Fd vethSink = UdpSink(pair.RootIp, UdpPort);
        const Fd vethSink6 = Socket6(SOCK_DGRAM, 0, rootIp6, UdpPort);
        // Sending from inside the namespace makes these packets cross the veth pair, where the
        // root end is captured.
        InNamespace(pair.Namespace, [&] {
            const Fd from = BoundSocket(SOCK_DGRAM, 0, pair.NsIp, 0);
            SendUdp(from, pair.RootIp, UdpPort, Bytes(20, 'v'));
            SendUdp(from, pair.RootIp, UdpPort, Bytes(21, 'v'));
            const Fd from6 = Socket6(SOCK_DGRAM, 0);
            SendTo6(from6, rootIp6, UdpPort, "veth", 4);
            Ping6(rootIp6, 3);
        });
        // Gives the last datagrams and replies time to reach both captures before they stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    tcpdump.Datagrams();  // waits for tcpdump's last block, then stops it
    session.State().Hold();
    store.StopRequested = true;
    session.TerminateWorker();
    // The veth pair is removed only after both captures have stopped.
    RemoveVethPair(pair);

    // Every figure compared below comes from tcpdump's file, an independent capture of the same
    // frames.
    const Counted counted = TsharkCounts(file, LinkHeaderBytes(file));
    // The traffic sent, at the least: five pings and their replies, nine UDP datagrams, two TCP
    // exchanges.
    EXPECT_EQ(counted.Protocols.count("icmp") ? counted.Protocols.at("icmp") : 0, 10u);
    EXPECT_EQ(counted.Protocols.count("udp") ? counted.Protocols.at("udp") : 0, 9u);
    // IPv6 alone gives 3 UDP and 4 ICMPv6 frames on ::1, plus 1 UDP and 2 ICMPv6 over the veth,
    // before any TCP.
    EXPECT_GE(counted.Frames[1], 10u);
    // Keys are written in sorted order, as minmax stores them.
    EXPECT_TRUE(counted.Pairs.count({"2001:db8:30::1", "2001:db8:30::2"}));
    EXPECT_TRUE(counted.Pairs.count({"::1", "::1"}));
    {
        SCOPED_TRACE("live");
        ExpectSameCounts(*stats, counted);
    }

    // The same file opened.
    PacketStore fileStore;
    // A fresh store and session replay tcpdump's file, and its statistics must equal the same
    // tshark counts as the live ones.
    CaptureSession opened(fileStore, true);
    opened.SetIpVersions(IpVersions::V4AndV6);
    ASSERT_TRUE(opened.ResetCaptureStore(CaptureOptions{}.CaptureMemoryMb));
    ASSERT_TRUE(opened.OpenCaptureFile(file)) << opened.LastLayerError();
    opened.State().Release();
    opened.StartWorker(CaptureOptions{}, {127, 0, 0, 1});
    // Waits up to 20 seconds for the worker to reach the file's end before it is stopped and read.
    ASSERT_TRUE(WaitFor([&] { return opened.SourceEnded(); }, std::chrono::seconds(20)));
    opened.TerminateWorker();
    {
        SCOPED_TRACE("opened");
        ExpectSameCounts(*opened.Statistics(), counted);
    }
}

}  // namespace
}  // namespace quillon
