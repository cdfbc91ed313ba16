// The programs and names of real conversations on loopback, through the capture as the window
// runs it: helper processes of the test's own with names of their own send UDP and TCP, a DNS
// answer, a TLS ClientHello and an HTTP request; the statistics hand each new conversation to the
// attribution engine and learn the names, and the prepared rows carry both. Needs the right to
// capture (skips without it); the part seen by an ordinary user needs root to become one.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/processes/ProcessAttribution.h"
#include "core/stats/ConversationLabels.h"
#include "core/stats/StatsCsv.h"
#include "core/stats/TrafficStats.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/core/capture/LiveSession.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/core/names/TlsFixtures.h"
#include "tests/core/processes/HelperProcesses.h"

namespace quillon {
namespace {

using namespace helpers;

// The test's own loopback addresses, apart from other tests that run at the same time: the
// client .2 talks to every other one, so a capture of the client's address sees it all.
std::string Net() {
    return "127." + std::to_string(100 + getpid() % 100) + ".220.";
}

std::string Expect(const char* name, pid_t pid) {
    return std::string(name) + " " + std::to_string(pid);
}

// A capture on loopback of everything from or to `address`, with statistics and programs.
class LabelledCapture {
  public:
    explicit LabelledCapture(const std::string& address,
                             std::shared_ptr<ProcessAttribution> owners = nullptr)
        : session_(store_, true) {
        stats_ = session_.Statistics();
        stats_->SetOwners(std::move(owners));
        options_ = live::OnlyAddress(address);
        options_.CaptureMemoryMb = 64;
        ok_ = session_.ResetCaptureStore(options_.CaptureMemoryMb) && session_.CreateSocket() &&
              session_.BindInterface("lo") && session_.SwitchToReceiveAll();
    }
    // The worker starts; false when the capture could not be opened.
    bool Start(const std::string& hostAddress) {
        if (!ok_)
            return false;
        session_.State().Release();
        session_.StartWorker(options_, ParseAddressOctets(hostAddress));
        return session_.WorkerRunning();
    }
    void Stop() {
        // The last datagrams reach the statistics before the worker goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        live::StopCapture(session_, store_);
    }
    TrafficStats& Stats() { return *stats_; }
    // The conversations per port pair, labelled as the Statistics window shows them.
    std::unique_ptr<ConversationSnapshot> Snapshot() {
        ConversationRequest request;
        request.Processes = true;
        const std::uint64_t serial = stats_->RequestSnapshot(request);
        std::unique_ptr<ConversationSnapshot> snapshot;
        live::WaitFor(
            [&] {
                snapshot = stats_->TakeConversations();
                return snapshot && snapshot->Serial == serial;
            },
            std::chrono::seconds(10));
        return snapshot;
    }

  private:
    PacketStore store_;
    CaptureSession session_;
    TrafficStats* stats_ = nullptr;
    CaptureOptions options_;
    bool ok_ = false;
};

// The labels of the row between `a`:`portA` and `b`:`portB` (either way round); "(none)" when
// there is no such row.
struct RowLabels {
    std::string Process, NameA, NameB, DetailB;
};
RowLabels LabelsOf(const ConversationSnapshot& snapshot, std::uint8_t protocol,
                   const std::string& a, std::uint16_t portA, const std::string& b,
                   std::uint16_t portB) {
    const IpAddress pa = IpAddress::V4(ParseAddressOctets(a));
    const IpAddress pb = IpAddress::V4(ParseAddressOctets(b));
    for (std::size_t i = 0; i < snapshot.Rows.size(); ++i) {
        const Conversation& row = snapshot.Rows[i];
        if (row.Protocol != protocol || row.AddressA != pa || row.AddressB != pb ||
            (portA != 0 && row.PortA != portA) || (portB != 0 && row.PortB != portB))
            continue;
        return {SnapshotCellText(snapshot, i, ConversationColumn::Process),
                SnapshotCellText(snapshot, i, ConversationColumn::NameA),
                SnapshotCellText(snapshot, i, ConversationColumn::NameB),
                SnapshotCellDetail(snapshot, i, ConversationColumn::NameB)};
    }
    return {"(none)", "", "", ""};
}

// Sends `payload` over a TCP connection from `from` to a server at `to`:`port` that holds it.
void SendOverTcp(const std::string& from, const std::string& to, std::uint16_t port,
                 const std::vector<std::uint8_t>& payload) {
    const int fd = Socket4(SOCK_STREAM, from, 0);
    if (!ConnectTo(fd, to, port) ||
        send(fd, payload.data(), payload.size(), 0) != static_cast<ssize_t>(payload.size()))
        _exit(31);
}

TEST(ProgramsNamesLive, EachConversationCarriesItsProgramAndItsNameWithItsSource) {
    if (!live::CanCapture())
        GTEST_SKIP() << live::NoRightsMessage;
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    const std::string resolver = Net() + "4";
    const std::string named = Net() + "5";  // the address the DNS answer gives lookup.example
    const std::string tlsServer = Net() + "6";
    const std::string webServer = Net() + "7";
    const auto netOctet = static_cast<std::uint8_t>(100 + getpid() % 100);
    // A port of the client's that no socket holds: the DNS answer goes there.
    std::uint16_t unheldPort = 0;
    {
        const int fd = Socket4(SOCK_DGRAM, client, 0);
        unheldPort = PortOf(fd);
        close(fd);
    }

    auto owners = std::make_shared<ProcessAttribution>();
    LabelledCapture capture(client, owners);
    ASSERT_TRUE(capture.Start(client));

    Helper udpServer("qln-udp-server", [&](int in, int out) {
        const int fd = Socket4(SOCK_DGRAM, server, 0);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    const std::uint16_t udpPort = udpServer.ReadPort();
    Helper tcpServer("qln-tcp-server", [&](int in, int out) {
        const int fd = Socket4(SOCK_STREAM, server, 0);
        listen(fd, 16);
        WritePort(out, PortOf(fd));
        // Holds every connection it accepts.
        for (;;) {
            pollfd ready[2] = {{fd, POLLIN, 0}, {in, POLLIN, 0}};
            poll(ready, 2, -1);
            if (ready[1].revents != 0)
                return;
            accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        }
    });
    const std::uint16_t tcpPort = tcpServer.ReadPort();
    ASSERT_TRUE(udpPort && tcpPort);
    // The servers of the names' requests: TCP listeners at their own addresses, which the
    // kernel completes connections for.
    const live::Fd tlsListener = live::BoundSocket(SOCK_STREAM, 0, tlsServer, tcpPort);
    const live::Fd webListener = live::BoundSocket(SOCK_STREAM, 0, webServer, tcpPort);
    listen(tlsListener.get(), 4);
    listen(webListener.get(), 4);
    const live::Fd namedSink = live::UdpSink(named, udpPort);

    Helper udpClient("qln-udp-client", [&](int in, int out) {
        const int fd = Socket4(SOCK_DGRAM, client, 0);
        sockaddr_in peer = live::Endpoint(server, udpPort);
        sendto(fd, "hello", 5, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    Helper tcpClient("qln-tcp-client", [&](int in, int out) {
        const int fd = Socket4(SOCK_STREAM, client, 0);
        if (!ConnectTo(fd, server, tcpPort))
            _exit(23);
        send(fd, "hello", 5, 0);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    const std::uint16_t udpClientPort = udpClient.ReadPort();
    const std::uint16_t tcpClientPort = tcpClient.ReadPort();
    ASSERT_TRUE(udpClientPort && tcpClientPort);

    // The names: a DNS answer from port 53 to the client, then traffic to the address it names;
    // a ClientHello naming tls.example; a request for web.example.
    Helper dns("qln-dns", [&](int in, int out) {
        const int fd = Socket4(SOCK_DGRAM, resolver, 53);
        const std::vector<std::uint8_t> answer = test::DnsBuilder()
                                                     .Question("lookup.example")
                                                     .A("lookup.example", {127, netOctet, 220, 5})
                                                     .Bytes();
        sockaddr_in peer = live::Endpoint(client, unheldPort);
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
               sizeof peer);
        WritePort(out, 1);
        HoldOn(in);
    });
    ASSERT_EQ(dns.ReadPort(), 1);
    Helper namesClient("qln-names", [&](int in, int out) {
        const int fd = Socket4(SOCK_DGRAM, client, 0);
        sockaddr_in peer = live::Endpoint(named, udpPort);
        sendto(fd, "to the name", 11, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        SendOverTcp(client, tlsServer, tcpPort,
                    test::ClientHello({test::SniExtension("tls.example")}));
        SendOverTcp(client, webServer, tcpPort,
                    std::vector<std::uint8_t>({'G', 'E', 'T', ' ',  '/',  ' ',  'H', 'T', 'T', 'P',
                                               '/', '1', '.', '1',  '\r', '\n', 'H', 'o', 's', 't',
                                               ':', ' ', 'w', 'e',  'b',  '.',  'e', 'x', 'a', 'm',
                                               'p', 'l', 'e', '\r', '\n', '\r', '\n'}));
        WritePort(out, 1);
        HoldOn(in);
    });
    ASSERT_EQ(namesClient.ReadPort(), 1);
    ASSERT_TRUE(
        live::WaitFor([&] { return owners->Counters().Results >= 6; }, std::chrono::seconds(10)));
    capture.Stop();
    const std::unique_ptr<ConversationSnapshot> rows = capture.Snapshot();
    ASSERT_NE(rows, nullptr);

    // The client's address is lower than each server's, so it is end A.
    EXPECT_EQ(LabelsOf(*rows, ProtocolUdp, client, udpClientPort, server, udpPort).Process,
              Expect("qln-udp-client", udpClient.Pid()) + " \u2194 " +
                  Expect("qln-udp-server", udpServer.Pid()));
    EXPECT_EQ(LabelsOf(*rows, ProtocolTcp, client, tcpClientPort, server, tcpPort).Process,
              Expect("qln-tcp-client", tcpClient.Pid()) + " \u2194 " +
                  Expect("qln-tcp-server", tcpServer.Pid()));
    const RowLabels toName = LabelsOf(*rows, ProtocolUdp, client, 0, named, udpPort);
    EXPECT_EQ(toName.NameB, "lookup.example");
    EXPECT_EQ(toName.DetailB, "Learned from DNS");
    // The sink is the test's own socket: the test's program.
    EXPECT_NE(toName.Process.find(Expect("qln-names", namesClient.Pid())), std::string::npos)
        << toName.Process;
    const RowLabels toTls = LabelsOf(*rows, ProtocolTcp, client, 0, tlsServer, tcpPort);
    EXPECT_EQ(toTls.NameB, "tls.example");
    EXPECT_EQ(toTls.DetailB, "Learned from TLS");
    const RowLabels toWeb = LabelsOf(*rows, ProtocolTcp, client, 0, webServer, tcpPort);
    EXPECT_EQ(toWeb.NameB, "web.example");
    EXPECT_EQ(toWeb.DetailB, "Learned from HTTP");
    EXPECT_EQ(LabelsOf(*rows, ProtocolUdp, client, unheldPort, resolver, 53).Process,
              "\u2014 \u2194 " + Expect("qln-dns", dns.Pid()))
        << "nothing held the client's port";

    const std::string csv = ConversationsCsv(*rows, ConversationColumnCount);
    EXPECT_NE(csv.find("," + Expect("qln-udp-client", udpClient.Pid())), std::string::npos);
    EXPECT_NE(csv.find(",lookup.example,"), std::string::npos);
}

// The programs of the UDP or TCP row between ports `portA` and `portB` of ::1, ends ordered as
// the row has them (the lower port is end A); "(none)" when there is no such row.
std::string Ipv6ProcessOf(const ConversationSnapshot& snapshot, std::uint8_t protocol,
                          std::uint16_t portA, std::uint16_t portB) {
    for (std::size_t i = 0; i < snapshot.Rows.size(); ++i) {
        const Conversation& row = snapshot.Rows[i];
        if (row.Protocol == protocol && row.AddressA == V6Loopback() &&
            row.AddressB == V6Loopback() && row.PortA == portA && row.PortB == portB)
            return SnapshotCellText(snapshot, i, ConversationColumn::Process);
    }
    return "(none)";
}

TEST(ProgramsNamesLive, ProgramsHoldingIpv6SocketsAreNamedOnTheirRows) {
    if (!live::CanCapture())
        GTEST_SKIP() << live::NoRightsMessage;
    Helper udpServer("qln-udp6-server", [&](int in, int out) {
        WritePort(out, PortOf(SocketLoopback6(SOCK_DGRAM, 0)));
        HoldOn(in);
    });
    Helper tcpServer("qln-tcp6-server", [&](int in, int out) {
        const int fd = SocketLoopback6(SOCK_STREAM, 0);
        listen(fd, 4);
        WritePort(out, PortOf(fd));
        const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        WritePort(out, accepted >= 0 ? 1 : 0);
        HoldOn(in);
    });
    const std::uint16_t udpPort = udpServer.ReadPort();
    const std::uint16_t tcpPort = tcpServer.ReadPort();
    ASSERT_TRUE(udpPort && tcpPort);

    // Only these two servers' traffic: loopback carries other tests' meanwhile.
    PacketStore store;
    CaptureSession session(store, true);
    session.SetIpVersions(IpVersions::V4AndV6);
    session.SetCaptureExpression("ip6 and (udp port " + std::to_string(udpPort) + " or tcp port " +
                                 std::to_string(tcpPort) + ")");
    auto owners = std::make_shared<ProcessAttribution>();
    TrafficStats* stats = session.Statistics();
    ASSERT_NE(stats, nullptr);
    stats->SetOwners(owners);
    ASSERT_TRUE(session.ResetCaptureStore(64) && session.CreateSocket() &&
                session.BindInterface("lo") && session.SwitchToReceiveAll())
        << session.LastLayerError();
    session.State().Release();
    session.StartWorker(CaptureOptions{}, {127, 0, 0, 1});
    ASSERT_TRUE(session.WorkerRunning());

    Helper udpClient("qln-udp6-client", [&](int in, int out) {
        const int fd = SocketLoopback6(SOCK_DGRAM, 0);
        const sockaddr_in6 peer = Loopback6(udpPort);
        sendto(fd, "hello", 5, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    Helper tcpClient("qln-tcp6-client", [&](int in, int out) {
        const int fd = SocketLoopback6(SOCK_STREAM, 0);
        if (!ConnectToLoopback6(fd, tcpPort))
            _exit(23);
        send(fd, "hello", 5, 0);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    const std::uint16_t udpClientPort = udpClient.ReadPort();
    const std::uint16_t tcpClientPort = tcpClient.ReadPort();
    ASSERT_TRUE(udpClientPort && tcpClientPort);
    ASSERT_EQ(tcpServer.ReadPort(), 1);  // accepted
    ASSERT_TRUE(
        live::WaitFor([&] { return owners->Counters().Results >= 2; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    live::StopCapture(session, store);

    ConversationRequest request;
    request.Processes = true;
    const std::uint64_t serial = stats->RequestSnapshot(request);
    std::unique_ptr<ConversationSnapshot> rows;
    live::WaitFor(
        [&] {
            rows = stats->TakeConversations();
            return rows && rows->Serial == serial;
        },
        std::chrono::seconds(10));
    ASSERT_NE(rows, nullptr);

    // Both ends are ::1: the lower port is end A.
    const auto expectRow = [&](std::uint8_t protocol, const std::string& clientText,
                               std::uint16_t clientPort, const std::string& serverText,
                               std::uint16_t serverPort) {
        const bool clientFirst = clientPort < serverPort;
        EXPECT_EQ(Ipv6ProcessOf(*rows, protocol, clientFirst ? clientPort : serverPort,
                                clientFirst ? serverPort : clientPort),
                  clientFirst ? clientText + " \u2194 " + serverText
                              : serverText + " \u2194 " + clientText);
    };
    expectRow(ProtocolUdp, Expect("qln-udp6-client", udpClient.Pid()), udpClientPort,
              Expect("qln-udp6-server", udpServer.Pid()), udpPort);
    expectRow(ProtocolTcp, Expect("qln-tcp6-client", tcpClient.Pid()), tcpClientPort,
              Expect("qln-tcp6-server", tcpServer.Pid()), tcpPort);
    // The Programs table: each of the four programs, with its one conversation.
    std::map<std::string, std::uint64_t> programs;
    for (const ProgramRow& row : rows->Programs.Rows)
        programs[row.Program] = row.Conversations;
    for (const std::string& program :
         {Expect("qln-udp6-client", udpClient.Pid()), Expect("qln-udp6-server", udpServer.Pid()),
          Expect("qln-tcp6-client", tcpClient.Pid()), Expect("qln-tcp6-server", tcpServer.Pid())})
        EXPECT_EQ(programs[program], 1u) << program;
}

TEST(ProgramsNamesLive, ConnectionsHeldOpenCarryTheirProgramThroughTheCapture) {
    if (!live::CanCapture())
        GTEST_SKIP() << live::NoRightsMessage;
    constexpr int Connections = 1000;
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    Helper acceptor("qln-acceptor",
                    [&](int in, int out) { AcceptAndHold(server, Connections, in, out); });
    const std::uint16_t serverPort = acceptor.ReadPort();
    ASSERT_NE(serverPort, 0);

    auto owners = std::make_shared<ProcessAttribution>();
    LabelledCapture capture(client, owners);
    ASSERT_TRUE(capture.Start(client));
    Helper holder("qln-holder", [&](int in, int out) {
        RaiseFileLimit();
        for (int i = 0; i < Connections; ++i) {
            const int fd = Socket4(SOCK_STREAM, client, 0);
            if (!ConnectTo(fd, server, serverPort))
                _exit(41);
        }
        WritePort(out, 1);
        HoldOn(in);
    });
    ASSERT_EQ(holder.ReadPort(), 1);
    const auto lastMade = Clock::now();
    live::WaitFor([&] { return owners->Counters().Results >= Connections; },
                  std::chrono::seconds(20));
    // Held at least 200 ms after the last was made, until the holder is let go.
    std::this_thread::sleep_until(lastMade + std::chrono::milliseconds(200));
    capture.Stop();
    const std::unique_ptr<ConversationSnapshot> rows = capture.Snapshot();
    ASSERT_NE(rows, nullptr);

    const std::string expected =
        Expect("qln-holder", holder.Pid()) + " \u2194 " + Expect("qln-acceptor", acceptor.Pid());
    int conversations = 0;
    int attributed = 0;
    for (std::size_t i = 0; i < rows->Rows.size(); ++i) {
        if (rows->Rows[i].Protocol != ProtocolTcp || rows->Rows[i].PortB != serverPort)
            continue;
        ++conversations;
        attributed += SnapshotCellText(*rows, i, ConversationColumn::Process) == expected;
    }
    const AttributionCounters counters = owners->Counters();
    std::printf(
        "held connections through the capture: %d of %d conversations with their programs "
        "(%.1f%%); queue full %llu; attribution thread %.1f ms\n",
        attributed, Connections, 100.0 * attributed / Connections,
        static_cast<unsigned long long>(counters.QueueFull), owners->ThreadCpuNs() / 1e6);
    EXPECT_EQ(conversations, Connections);
    EXPECT_GE(attributed, Connections * 95 / 100);
}

TEST(ProgramsNamesLive, AnOrdinaryUserSeesAnotherUsersSocketAsThatUser) {
    if (!live::CanCapture() || geteuid() != 0)
        GTEST_SKIP() << "capturing and then becoming an ordinary user (nobody) needs root";
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    // The test process (root) holds the server's socket.
    const live::Fd rootSocket = live::UdpSink(server, 0);
    const std::uint16_t serverPort = PortOf(rootSocket.get());

    // The observer opens the capture while it may, then runs as nobody, as the window does
    // beside its capture helper.
    Helper observer("qln-observer", [&](int, int out) {
        LabelledCapture capture(client);
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(30);
        // An ordinary user's programs are dumpable, which a process that changed its user is not.
        prctl(PR_SET_DUMPABLE, 1);
        auto owners = std::make_shared<ProcessAttribution>();
        capture.Stats().SetOwners(owners);
        if (!capture.Start(client))
            _exit(32);
        const int own = Socket4(SOCK_DGRAM, client, 0);
        sockaddr_in peer = live::Endpoint(server, serverPort);
        sendto(own, "x", 1, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        live::WaitFor([&] { return owners->Counters().Results >= 1; });
        capture.Stop();
        const auto rows = capture.Snapshot();
        const std::string text =
            LabelsOf(*rows, ProtocolUdp, client, PortOf(own), server, serverPort).Process;
        const auto length = static_cast<std::uint16_t>(text.size());
        WritePort(out, length);
        if (write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(33);
    });
    const std::uint16_t length = observer.ReadPort();
    ASSERT_GT(length, 0);
    std::string text(length, '\0');
    ASSERT_EQ(read(observer.OutFd(), text.data(), length), length);
    EXPECT_EQ(text, Expect("qln-observer", observer.Pid()) + " \u2194 uid 0 (root)");
}

}  // namespace
}  // namespace quillon
