// Real IPv6 traffic recorded by tcpdump (ICMPv6 echo, UDP with and without extension headers,
// fragments, TCP, and what the kernel sends on its own) over loopback and over a veth pair
// between two network namespaces of the test's own, read back frame by frame through the link
// layer and the decoder, and checked against tshark's reading of the same file, on every link
// type the frames can be written with.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/adapters/HostIpv6Addresses.h"
#include "core/datagram/IpDatagram.h"
#include "core/datagram/LinkLayer.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using test::CommandOutput;

using namespace live;

// Addresses of the documentation prefix only.
const std::string NamespaceA = "qv6core-a";
const std::string NamespaceB = "qv6core-b";
const std::string EndA = "qv6a";
const std::string EndB = "qv6b";
const std::string AddressA = "2001:db8:6c0e::1";
const std::string AddressB = "2001:db8:6c0e::2";
// Lies in the pair's /64 but is assigned to neither end, so B's datagram to it turns into
// neighbour discovery that involves neither of A's addresses.
const std::string AbsentAddress = "2001:db8:6c0e::3";
constexpr std::uint16_t UdpPort = 47123;
constexpr std::uint16_t TcpPort = 47124;

// Unlike plain getline splitting, keeps a trailing empty field: "a", tab, "b", tab gives a, b and
// an empty part. A tshark line ending in an absent field therefore still has all fourteen columns,
// and empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

// tcpdump writing a file, started through `prefix` (for instance "ip netns exec NAME").
class Recorder {
  public:
    // Runs prefix, then tcpdump -U -n -Z root -w path, then options, in a child whose standard
    // error goes into a pipe. It then reads that pipe for up to five seconds until tcpdump prints
    // "listening on". If pipe2 fails nothing starts. If exec fails, the child exits 127, the pipe
    // closes and Ready stays false. -U writes each packet as it arrives, and -Z root keeps tcpdump
    // from switching to another user before it writes the file.
    Recorder(const std::vector<std::string>& prefix, const std::vector<std::string>& options,
             const std::string& path) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> args = prefix;
        for (const char* a : {"tcpdump", "-U", "-n", "-Z", "root", "-w"}) {
            args.emplace_back(a);
        }
        args.push_back(path);
        args.insert(args.end(), options.begin(), options.end());
        pid_ = fork();
        // In the child, only dup2 and exec run before _exit, and the argv pointers point into the
        // child's own copy of args.
        if (pid_ == 0) {
            dup2(pipeEnds[1], STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // The parent closes its write end so that tcpdump's exit ends the reads with end of file
        // instead of the parent's own copy keeping the pipe open.
        close(pipeEnds[1]);
        // Kept open until tcpdump ends: it reports its counts there as it exits.
        said_ = Fd(pipeEnds[0]);
        const Fd& said = said_;
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (text.find("listening on") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            // Polls in 100 ms steps so the deadline is checked even while tcpdump is silent; a
            // read of 0 or an error ends the wait without readiness.
            pollfd p{said.get(), POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(said.get(), buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ready_ = text.find("listening on") != std::string::npos;
    }
    ~Recorder() { Stop(); }
    bool Ready() const { return ready_; }
    // Ends the recording; `settle` first waits for the kernel to hand over what it holds (a
    // partly filled block goes to tcpdump after a second).
    void Stop(bool settle = true) {
        // pid_ becomes -1 after reaping, so the destructor's call after an explicit Stop does
        // nothing.
        if (pid_ > 0) {
            if (settle) {
                std::this_thread::sleep_for(SettleTime);
            }
            // SIGINT lets tcpdump finish the file and print its counts; waitpid blocks until it
            // has exited, so the file is complete when Stop returns.
            kill(pid_, SIGINT);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    static constexpr std::chrono::milliseconds SettleTime{1100};

  private:
    pid_t pid_ = -1;
    Fd said_;
    bool ready_ = false;
};

// Bytes holds the captured bytes; WireLength is the frame's length on the wire, which can be
// larger.
struct Frame {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t WireLength = 0;
};

struct CaptureFile {
    int LinkType = -1;
    std::vector<Frame> Frames;
};

// When the file cannot be opened, returns LinkType -1 and no frames and records a nonfatal
// failure. Otherwise it copies each record until pcap_next_ex stops returning 1, at the end of the
// file or on a read error.
CaptureFile ReadCaptureFile(const std::string& path) {
    CaptureFile file;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (handle == nullptr) {
        ADD_FAILURE() << path << ": " << error;
        return file;
    }
    file.LinkType = pcap_datalink(handle);
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    while (pcap_next_ex(handle, &header, &bytes) == 1) {
        file.Frames.push_back({{bytes, bytes + header->caplen}, header->len});
    }
    pcap_close(handle);
    return file;
}

// Writes `frames` as a pcap file of link type `linkType`.
void WriteCaptureFile(const std::string& path, int linkType, const std::vector<Frame>& frames) {
    // A snapshot length of 262144 keeps every frame of this test whole; each record's wire length
    // is set to its captured length, so a frame's WireLength is not carried over.
    pcap_t* dead = pcap_open_dead(linkType, 262144);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    ASSERT_NE(dumper, nullptr) << pcap_geterr(dead);
    for (const Frame& frame : frames) {
        pcap_pkthdr header{};
        header.caplen = static_cast<bpf_u_int32>(frame.Bytes.size());
        header.len = header.caplen;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.Bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

// The IPv6 addresses of the interfaces that are up in namespace `name`, as `ip` lists them: the
// classes' witness, read apart from the program's own listing.
std::set<std::string> AddressesByIp(const std::string& name) {
    std::set<std::string> addresses;
    // With -o, every address is one line of index, interface, family and address/prefix; only
    // inet6 lines count, and the prefix length is cut off.
    std::istringstream lines(CommandOutput("ip netns exec " + name + " ip -6 -o addr show up"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, interface, family, address;
        fields >> number >> interface >> family >> address;
        if (family == "inet6") {
            addresses.insert(address.substr(0, address.find('/')));
        }
    }
    return addresses;
}

// What tshark reads in each frame of a file.
struct Reading {
    std::string Source, Destination, PayloadLength, NextHeader, HopLimit, TrafficClass, FlowLabel;
    std::vector<std::string> Protocols;  // frame.protocols, split at ":"
    std::string TcpSource, TcpDest, UdpSource, UdpDest, TcpLength, UdpLength;
};

// The protocols of frame.protocols up to a second IPv6 header (the datagram an ICMPv6 error
// quotes).
std::vector<std::string> OuterProtocols(const std::string& text) {
    // For eth:ethertype:ipv6:icmpv6:ipv6:udp this keeps eth:ethertype:ipv6:icmpv6, so UDP quoted
    // inside an ICMPv6 error does not count as the outer datagram's UDP; without a second ipv6 the
    // list stays whole.
    std::vector<std::string> protocols = Split(text, ':');
    const auto first = std::find(protocols.begin(), protocols.end(), "ipv6");
    if (first != protocols.end()) {
        protocols.erase(std::find(first + 1, protocols.end(), "ipv6"), protocols.end());
    }
    return protocols;
}

std::vector<Reading> ReadWithTshark(const std::string& path) {
    const std::string fields[] = {"ipv6.src",    "ipv6.dst",    "ipv6.plen",   "ipv6.nxt",
                                  "ipv6.hlim",   "ipv6.tclass", "ipv6.flow",   "frame.protocols",
                                  "tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport",
                                  "tcp.len",     "udp.length"};
    // Defragmentation is off so tshark reads each fragment on its own, as the decoder does;
    // occurrence=f takes the first value of a repeated field, which in an ICMPv6 error is the
    // outer header's.
    std::string command = "tshark -r '" + path +
                          "' -o ipv6.defragment:FALSE -T fields -E occurrence=f -E separator=/t";
    for (const std::string& field : fields) {
        command += " -e " + field;
    }
    std::vector<Reading> readings;
    std::istringstream lines(CommandOutput(command + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> v = Split(line, '\t');
        // A line with another column count is reported and skipped, so readings may fall short of
        // the frames; CheckFile compares the two counts.
        if (v.size() != std::size(fields)) {
            ADD_FAILURE() << "tshark line: " << line;
            continue;
        }
        readings.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], OuterProtocols(v[7]), v[8],
                            v[9], v[10], v[11], v[12], v[13]});
    }
    return readings;
}

// Numbers are compared as text, in the decimal form tshark prints.
std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

bool Has(const std::vector<std::string>& protocols, const char* name) {
    return std::find(protocols.begin(), protocols.end(), name) != protocols.end();
}

// tshark's names of the extension headers that the walk passed, in order.
std::vector<std::string> ExtensionNames(const Ipv6Header& h) {
    // Walks the first ChainLength entries of the chain and keeps, in order, the types that have a
    // tshark name; any other type is left out.
    static const std::map<int, std::string> names = {
        {NextHeaderHopByHop, "ipv6.hopopts"},
        {NextHeaderRouting, "ipv6.routing"},
        {NextHeaderFragment, "ipv6.fraghdr"},
        {NextHeaderDestinationOptions, "ipv6.dstopts"}};
    std::vector<std::string> found;
    for (std::size_t i = 0; i < h.ChainLength; ++i) {
        const auto name = names.find(h.Chain[i].Type);
        if (name != names.end()) {
            found.push_back(name->second);
        }
    }
    return found;
}

std::vector<std::string> ExtensionNames(const std::vector<std::string>& protocols) {
    std::vector<std::string> found;
    for (const std::string& p : protocols) {
        // Keeps entries beginning with "ipv6.", which leaves out "ipv6" itself; OuterProtocols has
        // already removed any quoted datagram.
        if (p.rfind("ipv6.", 0) == 0) {
            found.push_back(p);
        }
    }
    return found;
}

// Counted per file so the test can require that each kind of traffic really appeared, and that
// rewrapped files hold as many datagrams as the Ethernet file.
struct Tally {
    std::size_t Ipv6 = 0, Udp = 0, Tcp = 0, Icmpv6 = 0, Extension = 0, LaterFragments = 0;
    std::size_t In = 0, Out = 0, Through = 0;
};

// Decodes every frame of `path` and compares it with tshark's reading; counts what it saw.
Tally CheckFile(const std::string& path, const Ipv6AddressSet& host,
                const std::set<std::string>& hostByIp) {
    SCOPED_TRACE(path);
    Tally tally;
    const CaptureFile file = ReadCaptureFile(path);
    const std::vector<Reading> readings = ReadWithTshark(path);
    // Both readers must see every frame; the loop then stops at the shorter list so a mismatch
    // never reads past either.
    EXPECT_EQ(readings.size(), file.Frames.size());
    for (std::size_t i = 0; i < file.Frames.size() && i < readings.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const Frame& frame = file.Frames[i];
        const Reading& r = readings[i];
        const CarriedDatagram carried =
            IpDatagramOf(file.LinkType, ByteView(frame.Bytes.data(), frame.Bytes.size()));
        // tshark found no IPv6 source, so the frame holds no IPv6 datagram and the link layer must
        // not report version 6.
        if (r.Source.empty()) {
            EXPECT_NE(carried.Version, 6);
            continue;
        }
        EXPECT_EQ(carried.Version, 6);
        if (carried.Version != 6) {
            continue;
        }
        ++tally.Ipv6;
        // Direction for these datagrams is judged against `host`, the program's own IPv6 listing
        // for namespace A.
        const IpDatagram d = DecodeIpDatagram(carried.Datagram, {198, 18, 0, 1}, host);
        const Ipv6Header& h = d.V6;
        EXPECT_EQ(IpAddressText(d.Source), r.Source);
        EXPECT_EQ(IpAddressText(d.Destination), r.Destination);
        EXPECT_EQ(Number(h.PayloadLength), r.PayloadLength);
        EXPECT_EQ(Number(h.NextHeader), r.NextHeader);
        EXPECT_EQ(Number(h.HopLimit), r.HopLimit);
        // tshark prints traffic class and flow label in hex with a 0x prefix, which stoul with
        // base 16 accepts.
        EXPECT_EQ(std::stoul(r.TrafficClass, nullptr, 16), h.TrafficClass);
        EXPECT_EQ(std::stoul(r.FlowLabel, nullptr, 16), h.FlowLabel);
        // Length must be the 40-byte header plus Payload Length, so every recorded datagram has to
        // have arrived whole.
        EXPECT_EQ(d.Length, 40u + h.PayloadLength);
        EXPECT_EQ(ExtensionNames(h), ExtensionNames(r.Protocols));
        tally.Extension += ExtensionNames(h).empty() ? 0 : 1;
        tally.LaterFragments += h.WalkEnd == Ipv6WalkEnd::LaterFragment ? 1 : 0;

        const bool udp = d.HasPorts && d.Protocol == ProtocolUdp;
        const bool tcp = d.HasPorts && d.Protocol == ProtocolTcp;
        // ICMPv6 counts only when the walk reached the upper-layer header, so a later fragment of
        // an ICMPv6 message does not count.
        const bool icmpv6 =
            d.Class() == ProtocolClass::Icmp && h.WalkEnd == Ipv6WalkEnd::UpperLayer;
        EXPECT_EQ(udp, Has(r.Protocols, "udp"));
        EXPECT_EQ(tcp, Has(r.Protocols, "tcp"));
        EXPECT_EQ(icmpv6, Has(r.Protocols, "icmpv6"));
        tally.Udp += udp;
        tally.Tcp += tcp;
        tally.Icmpv6 += icmpv6;
        if (udp) {
            EXPECT_EQ(Number(d.Ports.SourcePort), r.UdpSource);
            EXPECT_EQ(Number(d.Ports.DestPort), r.UdpDest);
            if (!h.Fragment) {
                // tshark's UDP length includes the 8-byte header that DataStart has already
                // passed: with DataStart 48 and Length 68 it is 68 - 48 + 8 = 28. A first fragment
                // holds only part of the data, so the check is skipped there.
                EXPECT_EQ(d.Length - d.DataStart + 8, std::stoul(r.UdpLength));
            }
        }
        if (tcp) {
            EXPECT_EQ(Number(d.Ports.SourcePort), r.TcpSource);
            EXPECT_EQ(Number(d.Ports.DestPort), r.TcpDest);
            // tcp.len counts the payload only: Length minus DataStart.
            EXPECT_EQ(Number(d.Length - d.DataStart), r.TcpLength);
        }
        // The source is checked first, as in the IPv4 rule, so a datagram from a host address is
        // Out even when its destination is also one.
        const PacketDirection expected = hostByIp.count(r.Source) > 0 ? PacketDirection::Out
                                         : hostByIp.count(r.Destination) > 0
                                             ? PacketDirection::In
                                             : PacketDirection::Through;
        EXPECT_EQ(d.Direction, expected) << r.Source << " -> " << r.Destination;
        tally.In += d.Direction == PacketDirection::In;
        tally.Out += d.Direction == PacketDirection::Out;
        tally.Through += d.Direction == PacketDirection::Through;
    }
    return tally;
}

// The frames of an Ethernet file, their IPv6 datagrams under another link header.
std::vector<Frame> Rewrapped(const CaptureFile& ethernet, const std::vector<std::uint8_t>& head,
                             bool vlan) {
    std::vector<Frame> frames;
    for (const Frame& f : ethernet.Frames) {
        // Keeps only Ethernet frames longer than 14 bytes whose EtherType is 0x86DD (IPv6), so a
        // rewrapped file holds exactly the veth file's IPv6 frames.
        if (f.Bytes.size() <= 14 || f.Bytes[12] != 0x86 || f.Bytes[13] != 0xDD) {
            continue;
        }
        Frame out;
        if (vlan) {
            // The VLAN form keeps both MAC addresses and adds an 802.1Q tag (0x8100 and a tag
            // control field), then the IPv6 EtherType. The other forms replace all 14 bytes with
            // `head`.
            out.Bytes.assign(f.Bytes.begin(), f.Bytes.begin() + 12);
            out.Bytes.insert(out.Bytes.end(), {0x81, 0x00, 0x00, 0x2A, 0x86, 0xDD});
        } else {
            out.Bytes = head;
        }
        out.Bytes.insert(out.Bytes.end(), f.Bytes.begin() + 14, f.Bytes.end());
        frames.push_back(std::move(out));
    }
    return frames;
}

// IPv6 sockets and the traffic they make.
sockaddr_in6 Endpoint6(const std::string& address, std::uint16_t port) {
    sockaddr_in6 endpoint{};
    endpoint.sin6_family = AF_INET6;
    endpoint.sin6_port = htons(port);
    // Throws on text that inet_pton cannot read, so a mistyped address fails at once instead of
    // leaving the all-zero address in place.
    if (inet_pton(AF_INET6, address.c_str(), &endpoint.sin6_addr) != 1) {
        throw std::invalid_argument("not an IPv6 address: " + address);
    }
    return endpoint;
}

Fd Socket6(int type, const std::string& address, std::uint16_t port) {
    Fd fd(socket(AF_INET6, type | SOCK_CLOEXEC, 0));
    const int on = 1;
    // SO_REUSEADDR lets each exchange bind TcpPort again while earlier connections on it are still
    // closing. Port 0 lets the kernel choose. The descriptor is checked only at bind, so a failed
    // socket() also ends in the thrown error.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in6 local = Endpoint6(address, port);
    if (!fd || bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("bind " + address + ": " + std::strerror(errno));
    }
    return fd;
}

void SendUdp6(const std::string& from, const std::string& to, std::size_t size,
              int extensionOption = 0) {
    Fd fd = Socket6(SOCK_DGRAM, from, 0);
    // extensionOption is the IPv6 socket option to set, such as IPV6_DSTOPTS or IPV6_HOPOPTS; 0
    // sends plain UDP.
    if (extensionOption != 0) {
        // One PadN option filling an 8-byte header; the kernel puts in the next header.
        const std::uint8_t header[8] = {0, 0, 1, 4, 0, 0, 0, 0};
        if (setsockopt(fd.get(), IPPROTO_IPV6, extensionOption, header, sizeof header) != 0) {
            throw std::runtime_error(std::string("extension header: ") + std::strerror(errno));
        }
    }
    // The size sets the datagram size; 3000 exceeds an MTU of 1280 and leaves in fragments.
    const std::vector<std::uint8_t> payload(size, 'q');
    const sockaddr_in6 peer = Endpoint6(to, UdpPort);
    if (sendto(fd.get(), payload.data(), payload.size(), 0,
               reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0) {
        throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
    }
}

void TcpExchange6(const std::string& client, const std::string& server) {
    // connect completes before accept because the listen backlog holds the connection. Then one
    // message goes each way, giving data segments in both directions. The results of send and recv
    // are not checked, and all three sockets close at the end of the scope.
    Fd listener = Socket6(SOCK_STREAM, server, TcpPort);
    listen(listener.get(), 1);
    Fd connection = Socket6(SOCK_STREAM, client, 0);
    const sockaddr_in6 peer = Endpoint6(server, TcpPort);
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const std::string text = "quillon over IPv6";
    send(connection.get(), text.data(), text.size(), 0);
    char buffer[64];
    recv(accepted.get(), buffer, sizeof buffer, 0);
    send(accepted.get(), "ok", 2, 0);
    recv(connection.get(), buffer, sizeof buffer, 0);
}

// What the test sends from namespace `name`, source `from` to `to`: two echo requests
// (answered), UDP plain, with a destination options and with a hop-by-hop header, and UDP of
// 3000 bytes (fragments where the link's MTU is 1280). Nothing listens on the UDP port, so the
// answers are ICMPv6 errors that quote the datagram.
void SendEverything(const std::string& name, const std::string& from, const std::string& to) {
    // The ping runs through the shell inside the namespace, while the UDP sockets are made inside
    // InNamespace's callback.
    EXPECT_TRUE(Shell("ip netns exec " + name + " ping -6 -c 2 -i 0.2 -W 1 " + to));
    InNamespace(name, [&] {
        SendUdp6(from, to, 20);
        SendUdp6(from, to, 20, IPV6_DSTOPTS);
        SendUdp6(from, to, 20, IPV6_HOPOPTS);
        SendUdp6(from, to, 3000);
    });
}

class Ipv6DecoderLive : public testing::Test {
  protected:
    // Skips without capture rights or either tool, and removes namespaces left by an earlier run.
    // It then builds A and B joined by a veth pair with an MTU of 1280, each end with its
    // documentation address. nodad makes the addresses usable at once, without waiting for
    // duplicate address detection. ASSERT_TRUE ends SetUp at the first failed step, and TearDown
    // removes the namespaces in every case.
    void SetUp() override {
        if (!CanCapture()) {
            GTEST_SKIP() << NoRightsMessage;
        }
        if (CommandOutput("command -v tcpdump").empty() ||
            CommandOutput("command -v tshark").empty()) {
            GTEST_SKIP() << "tcpdump and tshark are needed";
        }
        RemoveNamespaces();
        const std::string a = "ip netns exec " + NamespaceA + " ";
        const std::string b = "ip netns exec " + NamespaceB + " ";
        const std::vector<std::string> steps = {
            "ip netns add " + NamespaceA,
            "ip netns add " + NamespaceB,
            a + "ip link set lo up",
            b + "ip link set lo up",
            a + "ip link add " + EndA + " mtu 1280 type veth peer name " + EndB + " mtu 1280",
            a + "ip link set " + EndB + " netns " + NamespaceB,
            a + "ip -6 addr add " + AddressA + "/64 dev " + EndA + " nodad",
            b + "ip -6 addr add " + AddressB + "/64 dev " + EndB + " nodad",
            a + "ip link set " + EndA + " up",
            b + "ip link set " + EndB + " up",
        };
        for (const std::string& step : steps) {
            ASSERT_TRUE(Shell(step)) << NoVethMessage << step;
        }
    }
    void TearDown() override { RemoveNamespaces(); }
    static void RemoveNamespaces() {
        // Deleting an absent namespace only fails the command, and the result is ignored here.
        Shell("ip netns del " + NamespaceA);
        Shell("ip netns del " + NamespaceB);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // temp_ is declared before dir_, so it is built first and dir_ can read its path during
    // construction.
    quillon::test::TempFolder temp_{"ipv6live"};
    std::string dir_ = temp_.Path();
};

TEST_F(Ipv6DecoderLive, EveryFrameReadsAsTsharkReadsItOnEveryLinkType) {
    const std::vector<std::string> inA = {"ip", "netns", "exec", NamespaceA};
    // The host's addresses as the program finds them, in namespace A.
    std::shared_ptr<const Ipv6AddressSet> host;
    // The program's listing is taken inside namespace A so it sees A's interfaces.
    InNamespace(NamespaceA, [&] {
        HostIpv6Addresses addresses;
        host = addresses.Current();
    });
    std::set<std::string> hostByIp = AddressesByIp(NamespaceA);
    ASSERT_EQ(hostByIp.count(AddressA), 1u);
    // Loopback is none of the host's addresses: ::1 to ::1 is Through, as for IPv4.
    ASSERT_EQ(hostByIp.erase("::1"), 1u);
    EXPECT_EQ(host->size(), hostByIp.size());

    {
        // All four recorders run at once in namespace A: loopback only, the veth end with
        // everything, and the any pseudo-interface in both cooked formats. Each must be listening
        // before any traffic starts.
        Recorder loopback(inA, {"-i", "lo", "ip6"}, Path("lo.pcap"));
        Recorder veth(inA, {"-i", EndA}, Path("veth.pcap"));
        Recorder cooked(inA, {"-i", "any", "ip6"}, Path("cooked.pcap"));
        Recorder cooked2(inA, {"-i", "any", "-y", "LINUX_SLL2", "ip6"}, Path("cooked2.pcap"));
        ASSERT_TRUE(loopback.Ready() && veth.Ready() && cooked.Ready() && cooked2.Ready());
        SendEverything(NamespaceA, "::1", "::1");
        InNamespace(NamespaceA, [] { TcpExchange6("::1", "::1"); });
        // Over the pair both ways, and TCP from B to A (the client on a thread of its own,
        // which enters B).
        SendEverything(NamespaceA, AddressA, AddressB);
        SendEverything(NamespaceB, AddressB, AddressA);
        // To a neighbour that is not there: B asks its solicited-node group, neither from
        // nor to A.
        InNamespace(NamespaceB, [] { SendUdp6(AddressB, AbsentAddress, 8); });
        // accept blocks until the thread, inside B, connects; join then waits for the client's
        // recv, which returns once A's reply arrives.
        InNamespace(NamespaceA, [] {
            Fd listener = Socket6(SOCK_STREAM, AddressA, TcpPort);
            listen(listener.get(), 1);
            std::thread client([] {
                InNamespace(NamespaceB, [] {
                    Fd connection = Socket6(SOCK_STREAM, AddressB, 0);
                    const sockaddr_in6 peer = Endpoint6(AddressA, TcpPort);
                    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&peer),
                                sizeof peer) == 0) {
                        send(connection.get(), "from B", 6, 0);
                        char buffer[16];
                        recv(connection.get(), buffer, sizeof buffer, 0);
                    }
                });
            });
            Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char buffer[16];
            recv(accepted.get(), buffer, sizeof buffer, 0);
            send(accepted.get(), "ok", 2, 0);
            client.join();
        });
        // One settle wait covers all four recorders, so each Stop skips its own.
        std::this_thread::sleep_for(Recorder::SettleTime);
        for (Recorder* recorder : {&loopback, &veth, &cooked, &cooked2}) {
            recorder->Stop(false);
        }
    }

    const Tally lo = CheckFile(Path("lo.pcap"), *host, hostByIp);
    // These are lower bounds, since the kernel may add traffic of its own during the recording.
    EXPECT_GE(lo.Icmpv6, 4u);  // two requests, two replies
    EXPECT_GE(lo.Udp, 4u);
    EXPECT_GE(lo.Tcp, 6u);
    EXPECT_GE(lo.Extension, 2u);
    // Every loopback datagram is Through, because ::1 is not in the host set.
    EXPECT_EQ(lo.Through, lo.Ipv6) << "loopback, as 127.0.0.1";

    const Tally veth = CheckFile(Path("veth.pcap"), *host, hostByIp);
    EXPECT_GE(veth.Icmpv6, 8u);
    EXPECT_GE(veth.Tcp, 6u);
    EXPECT_GE(veth.LaterFragments, 4u) << "3000 bytes over an MTU of 1280, both ways";
    EXPECT_GE(veth.Extension, 6u);
    EXPECT_GT(veth.In, 0u);
    EXPECT_GT(veth.Out, 0u);
    EXPECT_GT(veth.Through, 0u) << "B's neighbour solicitation for an absent address";

    // Cooked captures see loopback and the pair together (what the kernel sends on its own
    // comes and goes at its own times, so only the test's traffic is counted).
    for (const char* name : {"cooked.pcap", "cooked2.pcap"}) {
        const Tally cooked = CheckFile(Path(name), *host, hostByIp);
        // The any captures see loopback and the veth end together, so each must hold at least the
        // sum of both.
        EXPECT_GE(cooked.Tcp, lo.Tcp + veth.Tcp) << name;
        EXPECT_GE(cooked.Udp, lo.Udp + veth.Udp) << name;
        EXPECT_GE(cooked.LaterFragments, veth.LaterFragments) << name;
    }

    // The same datagrams under every other link header they may come with.
    const CaptureFile ethernet = ReadCaptureFile(Path("veth.pcap"));
    ASSERT_EQ(ethernet.LinkType, DLT_EN10MB);
    // Each form gives the file name, its link type, the head that replaces the Ethernet header,
    // and whether the VLAN tag is used instead.
    const struct {
        const char* Name;
        int LinkType;
        std::vector<std::uint8_t> Head;
        bool Vlan;
    } forms[] = {
        {"vlan.pcap", DLT_EN10MB, {}, true},
        {"raw.pcap", DLT_RAW, {}, false},
        {"ipv6.pcap", DLT_IPV6, {}, false},
        {"null-darwin.pcap", DLT_NULL, {30, 0, 0, 0}, false},
        {"null-freebsd.pcap", DLT_NULL, {0, 0, 0, 28}, false},
        {"loop-openbsd.pcap", DLT_LOOP, {0, 0, 0, 24}, false},
    };
    for (const auto& form : forms) {
        WriteCaptureFile(Path(form.Name), form.LinkType, Rewrapped(ethernet, form.Head, form.Vlan));
        const Tally t = CheckFile(Path(form.Name), *host, hostByIp);
        // Every form must give as many IPv6 datagrams and later fragments as the Ethernet file, so
        // no link header loses or adds a datagram.
        EXPECT_EQ(t.Ipv6, veth.Ipv6) << form.Name;
        EXPECT_EQ(t.LaterFragments, veth.LaterFragments) << form.Name;
    }
}

}  // namespace
}  // namespace quillon
