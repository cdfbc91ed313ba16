#include "core/processes/OwnerResolver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>

#include "tests/core/processes/FakeProc.h"
#include "tests/core/processes/FakeSockets.h"

namespace quillon {
namespace {

using namespace test;

constexpr std::uint32_t Me = 4242;  // the user the lookup runs as (one without a name)
constexpr std::uint8_t Tcp = OwnerProtocolTcp;
constexpr std::uint8_t Udp = OwnerProtocolUdp;
constexpr std::int64_t Ms = 1000;

ConversationEnds Ends(std::uint8_t protocol, const Endpoint& a, const Endpoint& b) {
    return ConversationEnds{protocol, a, b};
}

class OwnerResolverTest : public testing::Test {
  protected:
    OwnerResolverTest() {
        tree.AddProcess(100, "nginx", 5000);
        tree.AddSocket(100, 3, 7001);
        tree.AddProcess(200, "curl", 6000);
        tree.AddSocket(200, 5, 7002);
        resolver.SetLocal(std::make_shared<const LocalAddresses>(
            std::vector<IpAddress>{Ip("198.18.0.1"), Ip("2001:db8::1")}));
    }

    // The text of the one conversation finished, or "(waiting)" / "(several)".
    static std::string TextOf(const OwnerResolver::Results& done) {
        if (done.empty())
            return "(waiting)";
        if (done.size() > 1)
            return "(several)";
        return OwnersText(done[0].second);
    }

    std::string Attribute(const ConversationEnds& ends, std::int64_t nowUs) {
        OwnerResolver::Results done;
        resolver.Add(ends, nowUs, done);
        return TextOf(done);
    }

    std::string RunAt(std::int64_t nowUs) {
        OwnerResolver::Results done;
        resolver.Run(nowUs, done);
        return TextOf(done);
    }

    FakeProc tree;
    ProcFs proc{tree.Root()};
    SocketProcesses processes{proc, SocketProcesses::Limits{}};
    FakeSockets sockets;
    OwnerResolver resolver{sockets, processes, Me, OwnerResolver::Limits{}};
};

TEST_F(OwnerResolverTest, EachLocalEndGetsWhatCanBeKnownOfItsOwner) {
    const Endpoint web = At("198.18.0.1", 443);
    const Endpoint far = At("198.18.9.9", 50000);
    const Endpoint loopClient = At("127.0.0.1", 40000);
    const Endpoint loopServer = At("127.0.0.1", 80);
    const Endpoint v6 = At("2001:db8::1", 8443);
    const Endpoint v6Far = At("2001:db8::99", 40000);
    const struct {
        const char* Name;
        ConversationEnds Conversation;
        std::function<void()> Arrange;
        const char* Text;
    } cases[] = {
        {"a process of ours", Ends(Tcp, web, far),
         [&] { sockets.Answer(Tcp, web, far, Sock(web, far, SocketState::Established, Me, 7001)); },
         "nginx 100"},
        {"the local end is B", Ends(Tcp, far, web),
         [&] { sockets.Answer(Tcp, web, far, Sock(web, far, SocketState::Established, Me, 7001)); },
         "nginx 100"},
        {"both ends local, both kept", Ends(Tcp, loopClient, loopServer),
         [&] {
             sockets.Answer(Tcp, loopClient, loopServer,
                            Sock(loopClient, loopServer, SocketState::Established, Me, 7002));
             sockets.Answer(Tcp, loopServer, loopClient,
                            Sock(loopServer, loopClient, SocketState::Established, Me, 7001));
         },
         "curl 200 \u2194 nginx 100"},
        {"IPv6", Ends(Udp, v6Far, v6),
         [&] {
             sockets.Answer(Udp, v6, v6Far, Sock(v6, At("::", 0), SocketState::Close, Me, 7002));
         },
         "curl 200"},
        {"another user's socket", Ends(Tcp, web, far),
         [&] { sockets.Answer(Tcp, web, far, Sock(web, far, SocketState::Established, 0, 9001)); },
         "uid 0 (root)"},
        {"no socket takes it", Ends(Udp, web, far), [] {}, "\u2014"},
        {"closed, lingering in the kernel", Ends(Tcp, web, far),
         [&] { sockets.Answer(Tcp, web, far, Sock(web, far, SocketState::TimeWait, 0, 0)); },
         "\u2014"},
        {"one end gone, the other a process", Ends(Udp, loopClient, loopServer),
         [&] {
             sockets.Answer(Udp, loopClient, loopServer,
                            Sock(loopClient, loopServer, SocketState::Established, Me, 7002));
         },
         "curl 200 \u2194 \u2014"},
    };
    for (const auto& c : cases) {
        sockets.answers.clear();
        c.Arrange();
        EXPECT_EQ(Attribute(c.Conversation, 0), c.Text) << c.Name;
    }
    EXPECT_EQ(processes.Stats().Scans, 1u);  // one scan learned both processes' sockets
}

TEST_F(OwnerResolverTest, TrafficBetweenOtherMachinesHasNoOwner) {
    OwnerResolver::Results done;
    EXPECT_FALSE(resolver.Add(Ends(Tcp, At("198.18.5.5", 1), At("198.18.6.6", 2)), 0, done));
    EXPECT_FALSE(resolver.Add(Ends(Udp, At("2001:db8::5", 1), At("2001:db8::6", 2)), 0, done));
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(sockets.finds, 0);
    EXPECT_EQ(resolver.Stats().NotLocal, 2u);
}

TEST_F(OwnerResolverTest, OurSocketNoScanSawIsOursIfStillOpenElseGone) {
    // Held by a process that hides its files (not dumpable): still open on a second look.
    const Endpoint self = At("198.18.0.1", 5353);
    const Endpoint peer = At("198.18.9.9", 5353);
    const SocketEntry hidden = Sock(self, peer, SocketState::Established, Me, 9002);
    sockets.Answer(Udp, self, peer, hidden);
    EXPECT_EQ(Attribute(Ends(Udp, self, peer), 0), "uid 4242");

    // Closed between the kernel's answer and the scan: gone before we saw its process.
    const Endpoint other = At("198.18.0.1", 5354);
    sockets.Answer(Udp, other, peer, Sock(other, peer, SocketState::Established, Me, 9003));
    OwnerResolver::Results done;
    resolver.Add(Ends(Udp, other, peer), 5 * Ms, done);
    EXPECT_TRUE(done.empty());  // the scan must wait for its interval
    sockets.Forget(Udp, other, peer);
    EXPECT_EQ(RunAt(20 * Ms), "\u2014");
}

TEST_F(OwnerResolverTest, AConnectionNotYetAcceptedIsAskedAgainThenGoesToItsListener) {
    const Endpoint server = At("198.18.0.1", 443);
    const Endpoint client = At("198.18.9.9", 50000);
    sockets.Answer(Tcp, server, client, Sock(server, client, SocketState::Established, 0, 0));
    EXPECT_EQ(Attribute(Ends(Tcp, client, server), 0), "(waiting)");
    EXPECT_EQ(resolver.NextDueUs(), 20 * Ms);
    EXPECT_TRUE(resolver.Waiting(Ends(Tcp, client, server)));
    // Accepted meanwhile.
    sockets.Answer(Tcp, server, client, Sock(server, client, SocketState::Established, Me, 7001));
    EXPECT_EQ(RunAt(19 * Ms), "(waiting)");
    EXPECT_EQ(RunAt(20 * Ms), "nginx 100");
    EXPECT_FALSE(resolver.Waiting(Ends(Tcp, client, server)));

    // Another one its program never accepts: after the attempts, the listener's owner.
    const Endpoint late = At("198.18.9.9", 50001);
    sockets.Answer(Tcp, server, late, Sock(server, late, SocketState::SynReceived, 0, 0));
    sockets.listed.push_back(
        {Tcp, Sock(At("0.0.0.0", 443), At("0.0.0.0", 0), SocketState::Listen, Me, 7001)});
    sockets.listed.push_back(  // a connection on that port is no listener
        {Tcp, Sock(server, At("198.18.9.8", 1), SocketState::Established, Me, 7002)});
    EXPECT_EQ(Attribute(Ends(Tcp, server, late), 100 * Ms), "(waiting)");
    std::string text;
    std::int64_t at = 100 * Ms;
    while ((text = RunAt(at)) == "(waiting)" && at < 1000 * Ms)
        at = resolver.NextDueUs();
    EXPECT_EQ(text, "nginx 100");
    EXPECT_EQ(at, 200 * Ms);      // five more attempts, 20 ms apart
    EXPECT_EQ(sockets.dumps, 2);  // both versions' lists: an IPv6 socket may take IPv4 too
}

TEST_F(OwnerResolverTest, EachConnectionItsServerClosedAtOnceGoesToTheListenerOnItsPort) {
    const Endpoint server = At("198.18.0.1", 8000);
    sockets.listed.push_back(
        {Tcp, Sock(At("0.0.0.0", 8000), At("0.0.0.0", 0), SocketState::Listen, Me, 7001)});
    const auto attributeUntilDone = [&](const ConversationEnds& ends, std::int64_t nowUs) {
        std::string text = Attribute(ends, nowUs);
        while (text == "(waiting)" && resolver.NextDueUs() < nowUs + 1000 * Ms)
            text = RunAt(resolver.NextDueUs());
        return text;
    };
    // One after another, each answered and closed by the server before it was asked about.
    std::int64_t at = 0;
    for (const std::uint16_t port : {50001, 50002, 50003}) {
        SCOPED_TRACE(port);
        const Endpoint client = At("198.18.9.9", port);
        sockets.Answer(Tcp, server, client, Sock(server, client, SocketState::TimeWait, 0, 0));
        EXPECT_EQ(attributeUntilDone(Ends(Tcp, client, server), at += 1000 * Ms), "nginx 100");
    }
    // A closed client end: no listener on its port, gone.
    const Endpoint mine = At("198.18.0.1", 40000);
    const Endpoint far = At("198.18.9.9", 80);
    sockets.Answer(Tcp, mine, far, Sock(mine, far, SocketState::TimeWait, 0, 0));
    EXPECT_EQ(attributeUntilDone(Ends(Tcp, mine, far), at += 1000 * Ms), "\u2014");
}

TEST_F(OwnerResolverTest, MissesAndRefusalsAreAskedOfTheListsAtMostEveryInterval) {
    const Endpoint dns = At("198.18.0.1", 53);
    const Endpoint web = At("198.18.0.1", 8080);
    const Endpoint v6Only = At("198.18.0.1", 8443);
    const Endpoint peer = At("198.18.9.9", 40000);
    // No single UDP lookups (an older kernel); the TCP sockets are missed by the single lookup
    // (as one bound to an interface is) and are in the lists.
    sockets.Refuse(Udp, dns, peer, EOPNOTSUPP);
    sockets.listed.push_back(
        {Udp, Sock(At("0.0.0.0", 53), At("0.0.0.0", 0), SocketState::Close, Me, 7002)});
    sockets.listed.push_back(  // bound to the address itself: the better match
        {Udp, Sock(At("198.18.0.1", 53), At("0.0.0.0", 0), SocketState::Close, Me, 7001)});
    sockets.listed.push_back(  // an IPv6 socket that takes IPv4 too
        {Tcp, Sock(At("::", 8080), At("::", 0), SocketState::Listen, Me, 7002)});
    SocketEntry refusesIpv4 = Sock(At("::", 8443), At("::", 0), SocketState::Listen, Me, 7001);
    refusesIpv4.V6Only = true;
    sockets.listed.push_back({Tcp, refusesIpv4});

    EXPECT_EQ(Attribute(Ends(Udp, peer, dns), 0), "nginx 100");
    EXPECT_EQ(sockets.dumps, 2);
    // Asked after those lists were taken, the next must wait for fresh ones, 20 ms on.
    EXPECT_EQ(Attribute(Ends(Udp, peer, dns), 1 * Ms), "(waiting)");
    EXPECT_EQ(Attribute(Ends(Tcp, peer, web), 5 * Ms), "curl 200");  // TCP lists are apart
    EXPECT_EQ(Attribute(Ends(Tcp, peer, v6Only), 10 * Ms), "(waiting)");
    EXPECT_EQ(sockets.dumps, 4);
    EXPECT_EQ(RunAt(19 * Ms), "(waiting)");
    EXPECT_EQ(RunAt(20 * Ms), "nginx 100");
    EXPECT_EQ(sockets.dumps, 6);
    EXPECT_EQ(RunAt(24 * Ms), "(waiting)");
    EXPECT_EQ(RunAt(25 * Ms), "\u2014");  // the v6-only listener takes no IPv4
    EXPECT_EQ(sockets.dumps, 8);
}

TEST_F(OwnerResolverTest, ProcessScansWaitForTheirIntervalAndTooManyWaitersAreGivenUp) {
    OwnerResolver::Limits limits;
    limits.MaxWaiting = 1;
    OwnerResolver small(sockets, processes, Me, limits);
    small.SetLocal(std::make_shared<const LocalAddresses>());
    const Endpoint peer = At("127.0.0.9", 9);
    const Endpoint first = At("127.0.0.1", 1001);
    sockets.Answer(Udp, first, peer, Sock(first, peer, SocketState::Close, Me, 7001));
    OwnerResolver::Results done;
    small.Add(Ends(Udp, first, peer), 0, done);
    ASSERT_EQ(done.size(), 1u);  // the first scan runs at once

    // Two sockets opened after that scan: both wait; only one may.
    tree.AddSocket(200, 6, 7003);
    tree.AddSocket(200, 7, 7004);
    const Endpoint second = At("127.0.0.1", 1002);
    const Endpoint third = At("127.0.0.1", 1003);
    sockets.Answer(Udp, second, peer, Sock(second, peer, SocketState::Close, Me, 7003));
    sockets.Answer(Udp, third, peer, Sock(third, peer, SocketState::Close, Me, 7004));
    done.clear();
    small.Add(Ends(Udp, second, peer), 1 * Ms, done);
    small.Add(Ends(Udp, third, peer), 2 * Ms, done);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(small.WaitingCount(), 1u);
    EXPECT_EQ(small.Stats().Abandoned, 1u);
    EXPECT_EQ(small.NextDueUs(), 20 * Ms);
    small.Run(20 * Ms, done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(OwnersText(done[0].second), "curl 200 \u2194 \u2014");
    EXPECT_EQ(processes.Stats().Scans, 2u);
}

}  // namespace
}  // namespace quillon
