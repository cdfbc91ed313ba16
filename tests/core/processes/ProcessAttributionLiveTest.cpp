// Real sockets of helper processes of the test's own, with names of their own, on loopback: the
// attribution thread finds each conversation's processes through the kernel and /proc. Runs as
// any user; the parts that need root (becoming an ordinary user, nobody; a network namespace of
// its own) skip otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/processes/ProcessAttribution.h"
#include "tests/core/processes/HelperProcesses.h"

namespace quillon {
namespace {

using namespace helpers;

using Clock = std::chrono::steady_clock;

// The test's own loopback addresses (127.X.210.2 and .3), apart from other tests that run at the
// same time.
std::string Net() {
    return "127." + std::to_string(100 + getpid() % 100) + ".210.";
}

// Polls every 2 ms until the condition holds, and returns false once the deadline (10 s by
// default) has passed. A condition already true returns at once without sleeping.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string Expect(const char* name, pid_t pid) {
    return std::string(name) + " " + std::to_string(pid);
}

std::string TextOf(const ProcessAttribution& engine, const ConversationEnds& ends) {
    const auto owners = engine.Find(ends);
    // "(none)" tells a conversation with no result apart from one whose owners text is empty.
    return owners ? OwnersText(*owners) : "(none)";
}

TEST(ProcessAttributionLive, EachConversationCarriesItsProcesses) {
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    // Bound to every address: the kernel's lookup finds it for the server's address too.
    Helper udpServer("qln-udp-server", [&](int in, int out) {
        // Port 0 lets the kernel choose the port, which the helper reports through its out pipe.
        const int fd = Socket4(SOCK_DGRAM, "0.0.0.0", 0);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    const std::uint16_t udpPort = udpServer.ReadPort();
    Helper udpClient("qln-udp-client", [&](int in, int out) {
        const int fd = Socket4(SOCK_DGRAM, client, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(udpPort);
        inet_pton(AF_INET, server.c_str(), &peer.sin_addr);
        // sendto does not connect the socket, so the client's entry has a local end only; the
        // datagram is the conversation's traffic.
        sendto(fd, "hello", 5, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    Helper tcpServer("qln-tcp-server", [&](int in, int out) {
        const int fd = Socket4(SOCK_STREAM, server, 0);
        listen(fd, 16);
        WritePort(out, PortOf(fd));
        // The helper reports 1 only after accept returns. The connection has then left the
        // kernel's queue and is held by this process's file before attribution starts.
        const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        WritePort(out, accepted >= 0 ? 1 : 0);
        HoldOn(in);
    });
    const std::uint16_t tcpPort = tcpServer.ReadPort();
    Helper tcpClient("qln-tcp-client", [&](int in, int out) {
        const int fd = Socket4(SOCK_STREAM, client, 0);
        if (!ConnectTo(fd, server, tcpPort))
            _exit(23);
        send(fd, "hello", 5, 0);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    // Both ends in one process, over IPv6 loopback, one of them connected.
    Helper v6("qln-udp6-pair", [&](int in, int out) {
        // Both sockets are bound to ::1 on kernel-chosen ports. Only a is connected, to b's port,
        // so one process owns both ends of the conversation.
        const int a = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int b = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_loopback;
        if (bind(a, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            bind(b, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            _exit(24);
        // PortOf gives the port in host order, so htons converts it back for the address.
        local.sin6_port = htons(PortOf(b));
        if (connect(a, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            _exit(25);
        send(a, "x", 1, 0);
        WritePort(out, PortOf(a));
        WritePort(out, PortOf(b));
        HoldOn(in);
    });
    // Each ReadPort blocks until that helper writes. The TCP server's second word can only come
    // after the client has connected and been accepted.
    const std::uint16_t udpClientPort = udpClient.ReadPort();
    const std::uint16_t tcpClientPort = tcpClient.ReadPort();
    ASSERT_EQ(tcpServer.ReadPort(), 1);  // accepted
    const std::uint16_t v6a = v6.ReadPort();
    const std::uint16_t v6b = v6.ReadPort();
    // A zero port means a helper failed before it could report.
    ASSERT_TRUE(udpPort && udpClientPort && tcpPort && tcpClientPort && v6a && v6b);

    ProcessAttribution engine;
    engine.Start();
    // End A comes first in the owners text, so the tcp conversation, with the server as A, lists
    // the server first.
    const ConversationEnds udp{
        OwnerProtocolUdp, {V4(client), udpClientPort}, {V4(server), udpPort}};
    const ConversationEnds tcp{
        OwnerProtocolTcp, {V4(server), tcpPort}, {V4(client), tcpClientPort}};
    const ConversationEnds udp6{OwnerProtocolUdp, {V6Loopback(), v6a}, {V6Loopback(), v6b}};
    for (const ConversationEnds& ends : {udp, tcp, udp6})
        ASSERT_TRUE(engine.Push(ends));
    // Results counts finished conversations, so 3 means every pushed one has resolved. Find still
    // answers after Stop.
    ASSERT_TRUE(WaitFor([&] { return engine.Counters().Results == 3; }));
    engine.Stop();

    EXPECT_EQ(TextOf(engine, udp), Expect("qln-udp-client", udpClient.Pid()) + " \u2194 " +
                                       Expect("qln-udp-server", udpServer.Pid()));
    EXPECT_EQ(TextOf(engine, tcp), Expect("qln-tcp-server", tcpServer.Pid()) + " \u2194 " +
                                       Expect("qln-tcp-client", tcpClient.Pid()));
    EXPECT_EQ(TextOf(engine, udp6),
              Expect("qln-udp6-pair", v6.Pid()) + " \u2194 " + Expect("qln-udp6-pair", v6.Pid()));
    const auto owners = engine.Find(udp);
    ASSERT_TRUE(owners && owners->A);
    EXPECT_EQ(owners->A->Pid, udpClient.Pid());
    // The name comes from the helper, while the command line is still the test binary's. Name and
    // command line are therefore read separately.
    EXPECT_NE(owners->A->CommandLine.find("quillon_live_tests"), std::string::npos);
}

TEST(ProcessAttributionLive, TrafficToAListeningPortGoesToTheListenersProgram) {
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    // Listens and never accepts: its connections wait in the kernel, held by no file.
    Helper lazy("qln-lazy-server", [&](int in, int out) {
        const int fd = Socket4(SOCK_STREAM, server, 0);
        listen(fd, 16);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    const std::uint16_t listenPort = lazy.ReadPort();
    Helper connector("qln-connector", [&](int in, int out) {
        const int fd = Socket4(SOCK_STREAM, client, 0);
        if (!ConnectTo(fd, server, listenPort))
            _exit(26);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    const std::uint16_t connectorPort = connector.ReadPort();
    ASSERT_TRUE(listenPort && connectorPort);
    // A port on the client's side that no socket holds (as a connection attempt refused, or long
    // gone, would show).
    std::uint16_t freePort = 0;
    {
        const int fd = Socket4(SOCK_STREAM, client, 0);
        freePort = PortOf(fd);
        close(fd);
    }

    ProcessAttribution engine;
    engine.Start();
    const ConversationEnds waiting{
        OwnerProtocolTcp, {V4(client), connectorPort}, {V4(server), listenPort}};
    const ConversationEnds attempt{
        OwnerProtocolTcp, {V4(client), freePort}, {V4(server), listenPort}};
    ASSERT_TRUE(engine.Push(waiting));
    ASSERT_TRUE(engine.Push(attempt));
    ASSERT_TRUE(WaitFor([&] { return engine.Counters().Results == 2; }));
    engine.Stop();
    // The connector's own socket gives A. B waits in the listener's queue, held by no file, and
    // still goes to the program listening on that port.
    EXPECT_EQ(TextOf(engine, waiting), Expect("qln-connector", connector.Pid()) + " \u2194 " +
                                           Expect("qln-lazy-server", lazy.Pid()));
    // The refused-looking attempt has no client socket, so A is gone, while B still goes to the
    // listener on the server's port.
    EXPECT_EQ(TextOf(engine, attempt), "\u2014 \u2194 " + Expect("qln-lazy-server", lazy.Pid()));
}

TEST(ProcessAttributionLive, EachOfThreeConnectionsToOneServerNamesItsProgram) {
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    // Answers each request and closes at once, as a small HTTP server does.
    Helper answering("qln-answering", [&](int, int out) {
        const int fd = Socket4(SOCK_STREAM, server, 0);
        listen(fd, 16);
        WritePort(out, PortOf(fd));
        // The server sends its answer and then closes, so it closes first. Its end of each
        // connection stays in the kernel, held by no process, while the client reads to the end.
        for (;;) {
            const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                _exit(43);
            char request[16];
            if (recv(connection, request, sizeof request, 0) > 0)
                send(connection, "answer", 6, MSG_NOSIGNAL);
            close(connection);
        }
    });
    const std::uint16_t serverPort = answering.ReadPort();
    ASSERT_NE(serverPort, 0);
    // Asks, reads the answer to its end and tells its port once the server has closed.
    Helper asking("qln-asking", [&](int in, int out) {
        for (int i = 0; i < 3; ++i) {
            const int fd = Socket4(SOCK_STREAM, client, 0);
            if (!ConnectTo(fd, server, serverPort))
                _exit(44);
            send(fd, "request", 7, 0);
            char answer[16];
            while (recv(fd, answer, sizeof answer, 0) > 0) {
            }
            // The port is reported after the server has closed and before the client closes, so
            // the server's end is already without a file when the test asks.
            WritePort(out, PortOf(fd));
            close(fd);
            // The helper waits for the test's word before each new connection, so each
            // conversation is pushed and resolved before the next exists. A failed read, as when
            // the pipe closes, ends the helper.
            std::uint16_t next = 0;  // the test's word for the next connection
            if (read(in, &next, sizeof next) != sizeof next)
                _exit(0);
        }
        HoldOn(in);
    });
    ProcessAttribution engine;
    engine.Start();
    for (std::uint64_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const std::uint16_t port = asking.ReadPort();
        ASSERT_NE(port, 0);
        const ConversationEnds ends{OwnerProtocolTcp, {V4(client), port}, {V4(server), serverPort}};
        ASSERT_TRUE(engine.Push(ends));
        // Results grows by one per conversation, so the i-th wait expects exactly i.
        ASSERT_TRUE(WaitFor([&] { return engine.Counters().Results == i; }));
        const auto owners = engine.Find(ends);
        // Only B is checked: the client has closed its socket by now, so A may be gone.
        ASSERT_TRUE(owners && owners->B) << TextOf(engine, ends);
        EXPECT_EQ(owners->B->Text, Expect("qln-answering", answering.Pid()))
            << TextOf(engine, ends);
        asking.SendPort(1);
    }
    engine.Stop();
}

TEST(ProcessAttributionLive, ASocketClosedBeforeItWasSeenShowsNoOwner) {
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    Helper udpServer("qln-udp-server", [&](int in, int out) {
        const int fd = Socket4(SOCK_DGRAM, server, 0);
        WritePort(out, PortOf(fd));
        HoldOn(in);
    });
    const std::uint16_t serverPort = udpServer.ReadPort();
    std::uint16_t briefPort = 0;
    {
        Helper brief("qln-brief", [&](int, int out) {
            // The helper writes its port and returns, so its socket closes when it exits.
            const int fd = Socket4(SOCK_DGRAM, client, 0);
            WritePort(out, PortOf(fd));
        });
        briefPort = brief.ReadPort();
    }  // ended, its socket closed
    ASSERT_NE(briefPort, 0);
    ProcessAttribution engine;
    engine.Start();
    const ConversationEnds ends{
        OwnerProtocolUdp, {V4(client), briefPort}, {V4(server), serverPort}};
    ASSERT_TRUE(engine.Push(ends));
    ASSERT_TRUE(WaitFor([&] { return engine.Counters().Results == 1; }));
    engine.Stop();
    // The client's socket closed before the engine looked, so A is gone; the server still holds
    // its end, so B is its process.
    EXPECT_EQ(TextOf(engine, ends), "\u2014 \u2194 " + Expect("qln-udp-server", udpServer.Pid()));
}

TEST(ProcessAttributionLive, ConnectionsHeldOpenCarryTheirProcess) {
    // There are 1000 connections, so the holder raises its file limit first.
    constexpr int Connections = 1000;
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    Helper acceptor("qln-acceptor",
                    [&](int in, int out) { AcceptAndHold(server, Connections, in, out); });
    const std::uint16_t serverPort = acceptor.ReadPort();
    ASSERT_NE(serverPort, 0);

    ProcessAttribution engine;
    engine.Start();
    // One program opens the connections and tells each one's port as it is made; the test hands
    // each to the engine at once, as the statistics thread would on its first datagram.
    Helper holder("qln-holder", [&](int in, int out) {
        RaiseFileLimit();
        for (int i = 0; i < Connections; ++i) {
            const int fd = Socket4(SOCK_STREAM, client, 0);
            if (!ConnectTo(fd, server, serverPort))
                _exit(41);
            WritePort(out, PortOf(fd));
        }
        HoldOn(in);
    });
    std::vector<ConversationEnds> conversations;
    for (int i = 0; i < Connections; ++i) {
        const std::uint16_t port = holder.ReadPort();
        ASSERT_NE(port, 0) << "connection " << i;
        conversations.push_back({OwnerProtocolTcp, {V4(client), port}, {V4(server), serverPort}});
        // Each conversation is pushed as soon as its port arrives, while the holder is still
        // opening the rest.
        ASSERT_TRUE(engine.Push(conversations.back()));
    }
    const auto lastMade = Clock::now();
    // The result of the wait is not asserted; the share found is judged at the end instead.
    WaitFor([&] { return engine.Counters().Results >= Connections; });
    // The connections stay open at least 200 ms after the last was made (until the holder ends).
    std::this_thread::sleep_until(lastMade + std::chrono::milliseconds(200));
    engine.Stop();

    int clients = 0;
    int servers = 0;
    for (const ConversationEnds& ends : conversations) {
        const auto owners = engine.Find(ends);
        if (!owners)
            continue;
        // A client end counts only when both the pid and the name match the holder.
        clients += owners->A && owners->A->Pid == holder.Pid() && owners->A->Name == "qln-holder";
        servers += owners->B && owners->B->Pid == acceptor.Pid();
    }
    const AttributionCounters counters = engine.Counters();
    std::printf(
        "held connections: %d of %d with their program (%.1f%%), server ends %d; "
        "scans=%llu scan_cpu_ms=%.1f engine_cpu_ms=%.1f\n",
        clients, Connections, 100.0 * clients / Connections, servers,
        static_cast<unsigned long long>(counters.Processes.Scans),
        counters.Processes.ScanCpuMicros / 1000.0, engine.ThreadCpuNs() / 1e6);
    // At least 950 of the 1000 client ends must carry their program (1000 * 95 / 100).
    EXPECT_GE(clients, Connections * 95 / 100);
}

TEST(ProcessAttributionLive, ConnectSendCloseRunsPrintTheShareAttributed) {
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    // How long each run keeps its connection after it was made: at once on loopback, and about
    // a near server's round trip.
    const struct {
        int Runs;
        int HoldMs;
    } kinds[] = {{300, 0}, {100, 5}};
    for (const auto& kind : kinds) {
        Helper acceptor("qln-acceptor",
                        [&](int in, int out) { AcceptAndHold(server, kind.Runs, in, out); });
        const std::uint16_t serverPort = acceptor.ReadPort();
        ASSERT_NE(serverPort, 0);

        ProcessAttribution engine;
        engine.Start();
        // Each run tells its port once connected (when its first datagram has gone by, as the
        // statistics thread would hand it over), then sends and closes.
        Helper burst("qln-burst", [&](int in, int out) {
            for (int i = 0; i < kind.Runs; ++i) {
                const int fd = Socket4(SOCK_STREAM, client, 0);
                if (!ConnectTo(fd, server, serverPort))
                    _exit(42);
                WritePort(out, PortOf(fd));
                send(fd, "request", 7, 0);
                if (kind.HoldMs > 0)
                    usleep(static_cast<useconds_t>(kind.HoldMs) * 1000);
                close(fd);
            }
            HoldOn(in);
        });
        std::vector<ConversationEnds> conversations;
        for (int i = 0; i < kind.Runs; ++i) {
            const std::uint16_t port = burst.ReadPort();
            ASSERT_NE(port, 0) << "run " << i;
            conversations.push_back(
                {OwnerProtocolTcp, {V4(client), port}, {V4(server), serverPort}});
            // Push's result is not checked here, unlike the other tests; the wait below still
            // needs every run resolved.
            engine.Push(conversations.back());
        }
        ASSERT_TRUE(WaitFor(
            [&] { return engine.Counters().Results >= static_cast<std::uint64_t>(kind.Runs); }));
        engine.Stop();
        int attributed = 0;
        int gone = 0;
        int wrong = 0;
        for (const ConversationEnds& ends : conversations) {
            const auto owners = engine.Find(ends);
            // Every conversation must resolve with some A owner, be it a process, a user or gone.
            ASSERT_TRUE(owners && owners->A);
            attributed += owners->A->Pid == burst.Pid();
            gone += owners->A->What == Owner::Kind::Gone;
            // A gone owner is allowed, since the run may close before it is seen; a process owner
            // with another pid is never allowed.
            wrong += owners->A->What == Owner::Kind::Process && owners->A->Pid != burst.Pid();
        }
        std::printf(
            "connect-send-close runs held %d ms: %d of %d attributed to their program "
            "(%.1f%%), %d gone before seen\n",
            kind.HoldMs, attributed, kind.Runs, 100.0 * attributed / kind.Runs, gone);
        EXPECT_EQ(wrong, 0);  // never another program
    }
}

TEST(ProcessAttributionLive, AnOrdinaryUserSeesAnotherUsersSocketAsThatUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "becoming another user (nobody) needs root";
    const std::string client = Net() + "2";
    const std::string server = Net() + "3";
    // The test process (root) holds the server's socket.
    const int rootSocket = Socket4(SOCK_DGRAM, server, 0);
    const std::uint16_t serverPort = PortOf(rootSocket);

    Helper observer("qln-observer", [&](int, int out) {
        const uid_t nobody = 65534;
        // Groups and gid are dropped before the uid, because once the uid is no longer root the
        // other two calls would be refused.
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(30);
        // A process that changed its user is not dumpable, which hides its files even from its
        // own user; an ordinary user's programs are.
        prctl(PR_SET_DUMPABLE, 1);
        // The observer's own socket is opened after becoming nobody and making itself dumpable
        // again, so its files are readable to its own user.
        const int own = Socket4(SOCK_DGRAM, client, 0);
        ProcessAttribution engine;
        engine.Start();
        const ConversationEnds ends{
            OwnerProtocolUdp, {V4(client), PortOf(own)}, {V4(server), serverPort}};
        engine.Push(ends);
        WaitFor([&] { return engine.Counters().Results == 1; });
        engine.Stop();
        const std::string text = TextOf(engine, ends);
        const std::uint16_t length = static_cast<std::uint16_t>(text.size());
        // The text goes back with its 16-bit length first and its bytes after.
        WritePort(out, length);
        if (write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(31);
    });
    std::uint16_t length = observer.ReadPort();
    std::string text(length, '\0');
    std::size_t got = 0;
    // A pipe read may return fewer bytes than asked, so this loops until the length is reached or
    // the pipe ends.
    while (got < text.size()) {
        const ssize_t n = read(observer.OutFd(), &text[got], text.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(rootSocket);
    // The observer's socket resolves to its process, while root's socket shows only as the user
    // with its name.
    EXPECT_EQ(text, Expect("qln-observer", observer.Pid()) + " \u2194 uid 0 (root)");
}

TEST(ProcessAttributionLive, TheHostsAddressesAreFollowedAsTheyChange) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace of the test's own needs root";
    // In a network namespace of its own, so the host's addresses stay as they are; the namespace
    // ends with the helper.
    Helper watcher("qln-watcher", [&](int, int out) {
        // A new network namespace needs root, and its loopback starts down, so it is brought up
        // first.
        if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
            _exit(50);
        ProcessAttribution engine;
        engine.Start();
        // These are addresses under 2001:db8:: that end in the given byte; only the one ending
        // 0x77 is added to lo below.
        const auto v6 = [](std::uint8_t last) {
            std::uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
            bytes[15] = last;
            return IpAddress::V6(bytes);
        };
        const ConversationEnds ours4{
            OwnerProtocolUdp, {V4("198.18.77.1"), 1}, {V4("198.18.77.2"), 2}};
        const ConversationEnds ours6{OwnerProtocolUdp, {v6(0x78), 1}, {v6(0x77), 2}};
        const ConversationEnds others{OwnerProtocolUdp, {v6(0x78), 1}, {v6(0x79), 2}};
        std::uint16_t code = 1;
        // The fresh namespace has only loopback, so neither conversation may have a local end
        // before the addresses are added.
        if (engine.HasLocalEnd(ours4) || engine.HasLocalEnd(ours6))
            code = 51;
        else if (std::system("ip addr add 198.18.77.1/32 dev lo") != 0 ||
                 std::system("ip addr add 2001:db8::77/128 dev lo nodad") != 0)
            code = 52;
        else if (!WaitFor([&] { return engine.HasLocalEnd(ours4) && engine.HasLocalEnd(ours6); },
                          std::chrono::seconds(5)))
            code = 53;
        else if (engine.HasLocalEnd(others))
            code = 54;
        else if (std::system("ip addr del 198.18.77.1/32 dev lo") != 0 ||
                 !WaitFor([&] { return !engine.HasLocalEnd(ours4); }, std::chrono::seconds(5)))
            code = 55;
        engine.Stop();
        WritePort(out, code);
    });
    // ReadPort returns the helper's code; 1 means every step held.
    EXPECT_EQ(watcher.ReadPort(), 1) << "51: local before added, 52: ip failed, 53: added not "
                                        "seen, 54: another address taken, 55: removal not seen";
}

}  // namespace
}  // namespace quillon
