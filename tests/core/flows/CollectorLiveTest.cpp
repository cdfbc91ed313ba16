// quillon-probe's flows as a real collector receives them: nfcapd (Debian's nfdump) takes the
// export of a capture file and of live loopback traffic (IPv4 and IPv6; TCP, UDP, ICMP), and
// `nfdump -r` lists the flows with the packets and bytes tshark counts in the same traffic
// (conv,tcp, conv,udp; conv,ip for ICMP), starting and ending within 1 ms of the packets' stamps.
// tshark decodes the exported stream as IPFIX without a malformed field. Skips without nfcapd,
// nfdump, tshark or tcpdump, and (the live part) without the right to capture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/core/capture/LiveNet.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/flows/FlowDatagrams.h"

namespace quillon {
namespace {

// Counts of one side of the comparison, keyed by what both can tell.
struct Tally {
    std::uint64_t Packets = 0;
    std::uint64_t Bytes = 0;
    double Start = 1e300;  // seconds since 1970
    double End = 0;
};

std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

bool Have(const char* program) {
    return live::Shell(std::string("command -v ") + program);
}

std::uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// A program run in the background, ended with SIGTERM and reaped by its owner.
class Background {
  public:
    explicit Background(const std::vector<std::string>& argv, const std::string& errorFile) {
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen(errorFile.c_str(), "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Background() { Stop(); }
    // SIGTERM, then the exit status (-1 for a signal).
    int Stop() {
        if (pid_ <= 0)
            return status_;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

bool FileSays(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// A tcpdump on loopback writing what passes `filter` to `path`, ready once constructed.
class Tcpdump : public Background {
  public:
    Tcpdump(const std::string& filter, const std::string& path, const std::string& dir)
        : Background(
              {"tcpdump", "-i", "lo", "--immediate-mode", "-U", "-Z", "root", "-w", path, filter},
              dir + "/tcpdump-" + std::to_string(++count_) + ".err") {
        const std::string err = dir + "/tcpdump-" + std::to_string(count_) + ".err";
        live::WaitFor([&] { return FileSays(err, "listening on"); });
    }

  private:
    static inline int count_ = 0;
};

// True once something holds UDP port `port` of 127.0.0.1.
bool UdpPortTaken(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(fd);
    return taken;
}

// nfcapd receiving on 127.0.0.1:`port` into `dir`, ready once constructed.
class Nfcapd : public Background {
  public:
    Nfcapd(std::uint16_t port, const std::string& dir)
        : Background(
              {"nfcapd", "-w", dir, "-p", std::to_string(port), "-b", "127.0.0.1", "-t", "3600"},
              dir + ".err") {
        live::WaitFor([&] { return UdpPortTaken(port); });
    }
};

// Key "PROTO A:PORT>B:PORT" for a one-way flow, or "PROTO A<>B" for ICMP's pairs (unordered).
std::string IcmpPair(const std::string& proto, std::string a, std::string b) {
    if (b < a)
        std::swap(a, b);
    return proto + " " + a + "<>" + b;
}

double UtcSeconds(const std::string& date, const std::string& time) {
    std::tm tm{};
    strptime((date + " " + time).c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    const std::size_t dot = time.find('.');
    const double fraction = dot == std::string::npos ? 0 : std::stod("0" + time.substr(dot));
    return static_cast<double>(timegm(&tm)) + fraction;
}

// What nfdump lists in `dir`, by flow (TCP, UDP) or address pair (ICMP, ICMPv6).
std::map<std::string, Tally> NfdumpFlows(const std::string& dir) {
    std::map<std::string, Tally> flows;
    std::istringstream lines(Output("TZ=UTC nfdump -R " + dir +
                                    " -N -q -o 'fmt:%pr %sa %sp %da %dp %pkt %byt %ts %te'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string proto, sa, sp, da, dp, d1, t1, d2, t2;
        std::uint64_t packets = 0, bytes = 0;
        if (!(in >> proto >> sa >> sp >> da >> dp >> packets >> bytes >> d1 >> t1 >> d2 >> t2))
            continue;
        // -N writes the protocol's number.
        if (proto == "1" || proto == "58")
            proto = "ICMP";
        else if (proto == "6")
            proto = "TCP";
        else if (proto == "17")
            proto = "UDP";
        const std::string key = proto == "ICMP" ? IcmpPair("ICMP", sa, da)
                                                : proto + " " + sa + ":" + sp + ">" + da + ":" + dp;
        Tally& tally = flows[key];
        tally.Packets += packets;
        tally.Bytes += bytes;
        tally.Start = std::min(tally.Start, UtcSeconds(d1, t1));
        tally.End = std::max(tally.End, UtcSeconds(d2, t2));
    }
    return flows;
}

// One conversation as tshark's conv tables give it.
struct Conversation {
    std::string Proto, A, B;  // "addr:port" for TCP and UDP, the address for IP
    std::uint64_t FramesBA = 0, BytesBA = 0, FramesAB = 0, BytesAB = 0;
    double Start = 0, End = 0;
};

std::vector<Conversation> TsharkConversations(const std::string& file) {
    const double first =
        std::stod(Output("tshark -r " + file + " -c 1 -T fields -e frame.time_epoch 2>/dev/null"));
    std::vector<Conversation> conversations;
    std::istringstream lines(
        Output("tshark -r " + file +
               " -q -z conv,tcp -z conv,udp -z conv,ip,icmp -z conv,ipv6,icmpv6 "
               "2>/dev/null"));
    static const std::regex row(
        R"(^(\S+)\s+<->\s+(\S+)\s+(\d+)\s+(\d+) bytes\s+(\d+)\s+(\d+) bytes\s+\d+\s+\d+ bytes\s+(\S+)\s+(\S+)\s*$)");
    std::string proto, line;
    while (std::getline(lines, line)) {
        if (line.find("TCP Conversations") != std::string::npos)
            proto = "TCP";
        else if (line.find("UDP Conversations") != std::string::npos)
            proto = "UDP";
        else if (line.find("IPv4 Conversations") != std::string::npos ||
                 line.find("IPv6 Conversations") != std::string::npos)
            proto = "ICMP";
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        Conversation c;
        c.Proto = proto;
        c.A = m[1];
        c.B = m[2];
        c.FramesBA = std::stoull(m[3]);
        c.BytesBA = std::stoull(m[4]);
        c.FramesAB = std::stoull(m[5]);
        c.BytesAB = std::stoull(m[6]);
        c.Start = first + std::stod(m[7]);
        c.End = c.Start + std::stod(m[8]);
        conversations.push_back(c);
    }
    return conversations;
}

// "addr:port" as nfdump writes it for the same end.
std::string NfdumpEnd(const std::string& end) {
    const std::size_t colon = end.rfind(':');
    return end.substr(0, colon) + ":" + end.substr(colon + 1);
}

// Compares nfdump's flows with tshark's conversations of `traffic`, whose frames carry
// `linkBytes` before each datagram.
void ExpectSameFlows(const std::string& nfdumpDir, const std::string& traffic,
                     std::uint64_t linkBytes, std::size_t expectedConversations) {
    std::map<std::string, Tally> flows = NfdumpFlows(nfdumpDir);
    const std::vector<Conversation> conversations = TsharkConversations(traffic);
    ASSERT_EQ(conversations.size(), expectedConversations)
        << Output("tshark -r " + traffic + " -q -z conv,tcp -z conv,udp 2>/dev/null");
    std::size_t matched = 0;
    for (const Conversation& c : conversations) {
        SCOPED_TRACE(c.Proto + " " + c.A + " <-> " + c.B);
        std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> sides;
        if (c.Proto == "ICMP") {
            sides.push_back(
                {IcmpPair("ICMP", c.A, c.B), {c.FramesAB + c.FramesBA, c.BytesAB + c.BytesBA}});
        } else {
            if (c.FramesAB != 0)
                sides.push_back({c.Proto + " " + NfdumpEnd(c.A) + ">" + NfdumpEnd(c.B),
                                 {c.FramesAB, c.BytesAB}});
            if (c.FramesBA != 0)
                sides.push_back({c.Proto + " " + NfdumpEnd(c.B) + ">" + NfdumpEnd(c.A),
                                 {c.FramesBA, c.BytesBA}});
        }
        double start = 1e300, end = 0;
        for (const auto& [key, counts] : sides) {
            auto found = flows.find(key);
            ASSERT_NE(found, flows.end()) << "nfdump lists no " << key;
            EXPECT_EQ(found->second.Packets, counts.first) << key;
            EXPECT_EQ(found->second.Bytes, counts.second - linkBytes * counts.first) << key;
            start = std::min(start, found->second.Start);
            end = std::max(end, found->second.End);
            flows.erase(found);
            ++matched;
        }
        // tshark gives the start to the nanosecond and the duration to 0.1 ms.
        EXPECT_LT(std::fabs(start - c.Start), 0.001) << std::fixed << start << " " << c.Start;
        EXPECT_LT(std::fabs(end - c.End), 0.001 + 0.00005) << std::fixed << end << " " << c.End;
    }
    EXPECT_GT(matched, 0u);
    for (const auto& [key, tally] : flows)
        ADD_FAILURE() << "nfdump lists a flow tshark did not see: " << key;
}

// tshark decodes `exported` (the stream to `port`) as IPFIX: no malformed field or warning,
// and its records hold `packets` packets.
void ExpectCleanIpfix(const std::string& exported, std::uint16_t port, std::uint64_t packets) {
    const std::string decode =
        "tshark -r " + exported + " -d udp.port==" + std::to_string(port) + ",cflow";
    EXPECT_EQ(Output(decode + " -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null"),
              "");
    std::istringstream counts(
        Output(decode + " -T fields -E occurrence=a -E aggregator=' ' -e cflow.packets "
                        "2>/dev/null"));
    std::uint64_t total = 0, n = 0;
    while (counts >> n)
        total += n;
    EXPECT_EQ(total, packets);
}

class Collector : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"nfcapd", "nfdump", "tshark", "tcpdump"}) {
            if (!Have(program))
                GTEST_SKIP() << program << " is not installed (Debian: nfdump, tshark, tcpdump)";
        }
        if (!live::CanCapture())
            GTEST_SKIP() << live::NoRightsMessage;
        char pattern[] = "/tmp/quillon-collector-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        mkdir((dir_ + "/nf").c_str(), 0700);
        port_ = FreeUdpPort();
    }
    void TearDown() override {
        if (!dir_.empty())
            live::Shell("rm -rf " + dir_);
    }
    // The probe with `arguments` and the collector: its exit status.
    std::string dir_;
    std::uint16_t port_ = 0;
};

TEST_F(Collector, ACaptureFileExportedToNfcapdListsWhatTsharkCounts) {
    using namespace flowtest;
    constexpr std::int64_t T0 = 1'700'000'000'000'000;
    const char* a = "198.18.0.1";
    const char* b = "198.18.0.2";
    const char* a6 = "2001:db8::1";
    const char* b6 = "2001:db8::2";
    const std::vector<testing::FileFrame> frames = {
        {Ipv4(a, b, 17, Transport(17, 40000, 53, 0, 30)), T0 + 123},
        {Ipv4(b, a, 17, Transport(17, 53, 40000, 0, 60)), T0 + 2'456},
        {Ipv4(a, b, 17, Transport(17, 40000, 53, 0, 31)), T0 + 10'789},
        {Ipv4(a, b, 6, Transport(6, 40001, 80, 0x02, 0)), T0 + 20'000},
        {Ipv4(b, a, 6, Transport(6, 80, 40001, 0x12, 0)), T0 + 21'000},
        {Ipv4(a, b, 6, Transport(6, 40001, 80, 0x18, 18)), T0 + 23'000},
        {Ipv4(b, a, 6, Transport(6, 80, 40001, 0x18, 500)), T0 + 30'000},
        {Ipv4(b, a, 6, Transport(6, 80, 40001, 0x11, 0)), T0 + 31'000},
        {Ipv4(a, b, 6, Transport(6, 40001, 80, 0x11, 0)), T0 + 32'000},
        {Ipv4(b, a, 6, Transport(6, 80, 40001, 0x10, 0)), T0 + 33'000},
        {Ipv4("198.18.0.3", "198.18.0.4", 1, Transport(1, 8, 0, 0, 56)), T0 + 40'000},
        {Ipv4("198.18.0.4", "198.18.0.3", 1, Transport(1, 0, 0, 0, 56)), T0 + 40'400},
        {Ipv6(a6, b6, 17, Transport(17, 40002, 5353, 0, 20)), T0 + 50'000},
        {Ipv6(b6, a6, 17, Transport(17, 5353, 40002, 0, 40)), T0 + 51'000},
        {Ipv6(a6, b6, 6, Transport(6, 40003, 443, 0x02, 0)), T0 + 70'000},
        {Ipv6(b6, a6, 6, Transport(6, 443, 40003, 0x14, 0)), T0 + 71'000},
        {Ipv6("2001:db8::3", "2001:db8::4", 58, Transport(58, 128, 0, 0, 16)), T0 + 60'000},
        {Ipv6("2001:db8::4", "2001:db8::3", 58, Transport(58, 129, 0, 0, 16)), T0 + 60'100},
    };
    const std::string file = dir_ + "/traffic.pcap";
    testing::WritePcap(file, DLT_RAW, frames);
    const std::string exported = dir_ + "/export.pcap";
    {
        Nfcapd nfcapd(port_, dir_ + "/nf");
        Tcpdump tcpdump("udp port " + std::to_string(port_), exported, dir_);
        const std::string probe = std::string(QUILLON_PROBE) + " --read " + file +
                                  " --ipfix 127.0.0.1:" + std::to_string(port_);
        ASSERT_TRUE(live::Shell(probe)) << probe;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ExpectSameFlows(dir_ + "/nf", file, 0, 6);
    ExpectCleanIpfix(exported, port_, frames.size());
}

TEST_F(Collector, LiveLoopbackTrafficOfBothVersionsExportedToNfcapdListsWhatTsharkCounts) {
    const std::string traffic = dir_ + "/traffic.pcap";
    const std::string exported = dir_ + "/export.pcap";
    // Only the test's own datagrams: loopback may carry other traffic meanwhile.
    const std::string own =
        "udp port 47321 or tcp port 47322 or (icmp and icmp[4:2] == 0x5137)"
        " or (icmp6 and (ip6[40] == 128 or ip6[40] == 129) and ip6[44:2] == 0x5137)";
    // UDP and TCP over both versions, and an echo of each version with a raw socket (the kernel
    // answers it), with the identifier the filter knows.
    const std::string python = R"(
import socket, struct, time
def csum(b):
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b)); s = (s >> 16) + (s & 0xffff); s += s >> 16
    return (~s) & 0xffff
for family, here, there in ((socket.AF_INET, '127.0.0.1', '127.0.0.2'), (socket.AF_INET6, '::1', '::1')):
    r = socket.socket(family, socket.SOCK_DGRAM); r.bind((there, 47321))
    s = socket.socket(family, socket.SOCK_DGRAM); s.bind((here, 0))
    for i in range(3):
        s.sendto(b'q' * (20 + i), (there, 47321))
    data, peer = r.recvfrom(100); r.sendto(b'a' * 40, peer)
    l = socket.socket(family, socket.SOCK_STREAM); l.bind((there, 47322)); l.listen(1)
    c = socket.create_connection((there, 47322)); a, _ = l.accept()
    c.sendall(b'GET / HTTP/1.0\r\n\r\n'); a.recv(100); a.sendall(b'z' * 200); c.recv(300)
    c.close(); a.close(); l.close(); time.sleep(0.05)
echo = struct.pack('!BBHHH', 8, 0, 0, 0x5137, 1) + b'p' * 32
echo = echo[:2] + struct.pack('!H', csum(echo)) + echo[4:]
socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP).sendto(echo, ('127.0.0.2', 0))
echo6 = struct.pack('!BBHHH', 128, 0, 0, 0x5137, 1) + b'p' * 32
socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6).sendto(echo6, ('::1', 0))
time.sleep(0.2)
)";
    {
        Nfcapd nfcapd(port_, dir_ + "/nf");
        Tcpdump exportDump("udp port " + std::to_string(port_), exported, dir_);
        Tcpdump trafficDump(own, traffic, dir_);
        Background probe({QUILLON_PROBE, "--interface", "lo", "--filter", own, "--ipfix",
                          "127.0.0.1:" + std::to_string(port_)},
                         dir_ + "/probe.err");
        ASSERT_TRUE(live::WaitFor([&] { return FileSays(dir_ + "/probe.err", "capturing on"); }))
            << Output("cat " + dir_ + "/probe.err");
        ASSERT_TRUE(live::Shell("python3 -c \"$(cat <<'EOF'\n" + python + "\nEOF\n)\""));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // SIGTERM: the flows still held are exported before the probe ends.
        EXPECT_EQ(probe.Stop(), 0) << Output("cat " + dir_ + "/probe.err");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // UDP and TCP of each version, and one echo pair of each.
    ExpectSameFlows(dir_ + "/nf", traffic, 14, 6);
    const std::uint64_t packets =
        std::stoull(Output("tshark -r " + traffic + " 2>/dev/null | wc -l"));
    ExpectCleanIpfix(exported, port_, packets);
}

}  // namespace
}  // namespace quillon
