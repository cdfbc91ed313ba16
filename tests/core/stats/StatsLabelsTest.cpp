// The conversations labelled with names and programs: names learned from the payloads recorded,
// reverse look-ups where the capture taught none, the programs of an attribution engine over a
// fake system, the programs and hosts tables, and the CSV the window exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "core/capture/CaptureSession.h"
#include "core/names/ReverseNames.h"
#include "core/processes/ProcessAttribution.h"
#include "core/stats/ConversationLabels.h"
#include "core/stats/StatsCsv.h"
#include "core/stats/TrafficStats.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/core/names/TlsFixtures.h"
#include "tests/core/processes/FakeProc.h"
#include "tests/core/processes/FakeSockets.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using testing::Bytes;
using testing::DatagramSpec;
using testing::MakeDatagram;
using testing::Packet;

constexpr Ipv4Octets Host{198, 18, 0, 1};
constexpr Ipv4Octets Resolver{198, 18, 0, 53};
constexpr Ipv4Octets Cdn{198, 18, 5, 5};
constexpr Ipv4Octets Cdn2{198, 18, 5, 6};
constexpr Ipv4Octets TlsServer{198, 18, 6, 6};
constexpr Ipv4Octets WebServer{198, 18, 7, 7};

// Lets the checks compare and look up IpAddress values while the fixtures keep plain octets.
IpAddress V4(const Ipv4Octets& octets) {
    return IpAddress::V4(octets);
}

// Polls the condition every millisecond for up to ten seconds, returning true as soon as it holds
// and false once past the deadline. A thread that never delivers therefore fails the calling
// EXPECT or ASSERT instead of hanging the run. The condition is always checked once before any
// sleep.
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records datagrams as the worker does, bytes and all, and drives the conversation thread's
// steps.
class StatsLabels : public ::testing::Test {
  protected:
    // Every test starts from a live-paced capture; tests that need another pace or a fresh capture
    // call Begin again themselves.
    void SetUp() override { stats.Begin(TrafficStats::Pace::Live, false); }

    // Decodes the header and ports once, then records the same bytes `copies` times before one
    // Flush. Because clock is pre-incremented and kept across calls, each record gets a later
    // stamp than the last: a first call with copies 3 stamps base+1, base+2 and base+3.
    void Capture(const DatagramSpec& spec, int copies = 1) {
        const std::vector<std::uint8_t> bytes = MakeDatagram(spec);
        const ByteView view(bytes.data(), bytes.size());
        const IpHeader header = DecodeIpHeader(view, Host);
        PortPair ports;
        // ICMP carries no ports, so its rows keep a default PortPair.
        if (header.Protocol != ProtocolIcmp)
            ports = DecodePorts(view, header.HeaderLength);
        for (int i = 0; i < copies; ++i)
            stats.Record(header, ports, 1'700'000'000'000'000 + ++clock, view);
        stats.Flush();
    }

    // A DNS answer for lookup.example through a CNAME, two addresses; a TLS ClientHello; an HTTP
    // request; traffic to each.
    void CaptureNamedTraffic() {
        // The answer goes from resolver port 53 to host port 40000, the first of five port-split
        // rows. The later captures add 3 packets from the host to Cdn and 2 back on one
        // conversation, then 1 each to Cdn2, TlsServer and WebServer, so the host sends 6 packets
        // in all.
        auto answer = Packet(ProtocolUdp, Resolver, Host, 53, 40000);
        answer.Payload = test::DnsBuilder()
                             .Question("lookup.example")
                             .Cname("lookup.example", "edge.cdn.example")
                             .A("edge.cdn.example", Cdn)
                             .A("edge.cdn.example", Cdn2)
                             .Bytes();
        Capture(answer);
        Capture(Packet(ProtocolTcp, Host, Cdn, 40001, 443), 3);
        Capture(Packet(ProtocolTcp, Cdn, Host, 443, 40001), 2);
        Capture(Packet(ProtocolTcp, Host, Cdn2, 40002, 443));
        auto hello = Packet(ProtocolTcp, Host, TlsServer, 40003, 8443);
        hello.Payload = test::ClientHello({test::SniExtension("tls.example")});
        Capture(hello);
        auto request = Packet(ProtocolTcp, Host, WebServer, 40004, 80);
        // The Host header carries a port, yet the name learned is web.example without the :80.
        request.Payload = Bytes("GET / HTTP/1.1\r\nHost: web.example:80\r\n\r\n");
        Capture(request);
        // Drain lets the conversation thread take every recorded payload, so the name checks that
        // follow see all of them.
        stats.Drain();
    }

    // RequestSnapshot returns a serial, and the conversation thread builds the snapshot later.
    // TakeConversations is polled until a snapshot carrying that serial appears, so a leftover one
    // from an earlier request is skipped. On timeout the EXPECT fails and whatever was last taken,
    // possibly null, is returned.
    std::unique_ptr<ConversationSnapshot> Prepare(const ConversationRequest& request) {
        const std::uint64_t serial = stats.RequestSnapshot(request);
        std::unique_ptr<ConversationSnapshot> snapshot;
        EXPECT_TRUE(WaitFor([&] {
            snapshot = stats.TakeConversations();
            return snapshot && snapshot->Serial == serial;
        }));
        return snapshot;
    }

    // The row whose end B is `b` (and, when given, whose port B is `portB`).
    static std::size_t RowTo(const ConversationSnapshot& snapshot, const Ipv4Octets& b,
                             std::uint16_t portB = 0) {
        // Returns the first match, with portB 0 meaning any port. A miss records a failure and
        // falls back to row 0 so the test can go on reporting.
        for (std::size_t i = 0; i < snapshot.Rows.size(); ++i)
            if (snapshot.Rows[i].AddressB == IpAddress::V4(b) &&
                (portB == 0 || snapshot.Rows[i].PortB == portB))
                return i;
        ADD_FAILURE() << "no row to " << IpAddressText(V4(b));
        return 0;
    }

    static std::string Cell(const ConversationSnapshot& snapshot, std::size_t row,
                            ConversationColumn column) {
        // The plain count style keeps counts as bare digits, so checks can compare them with
        // strings such as "3".
        return SnapshotCellText(snapshot, row, column, CountStyle::Plain);
    }

    TrafficStats stats;
    // Only Capture advances it and Begin does not reset it, so stamps keep rising across captures
    // within one test.
    std::int64_t clock = 0;
};

TEST_F(StatsLabels, NamesLearnedFromTheCaptureLabelBothEndsAndOnlyThatCapture) {
    CaptureNamedTraffic();
    EXPECT_EQ(stats.NameOf(V4(Cdn))->Name, "lookup.example");  // the name asked, not the CNAME's
    EXPECT_EQ(stats.NameOf(V4(Cdn2))->Source, NameSource::Dns);
    EXPECT_EQ(stats.NameOf(V4(TlsServer))->Name, "tls.example");
    EXPECT_EQ(stats.NameOf(V4(WebServer))->Name, "web.example");
    // The host appears in no answer, hello or request as a named address, so it stays unnamed.
    EXPECT_FALSE(stats.NameOf(V4(Host)));

    ConversationRequest request;
    request.Order.Column = ConversationColumn::NameB;
    std::unique_ptr<ConversationSnapshot> split = Prepare(request);
    // Five port-split rows: the DNS answer, plus one conversation each to Cdn, Cdn2, TlsServer and
    // WebServer.
    ASSERT_EQ(split->Rows.size(), 5u);
    ASSERT_EQ(split->Labels.size(), split->Rows.size());
    const std::size_t cdn = RowTo(*split, Cdn);
    EXPECT_EQ(Cell(*split, cdn, ConversationColumn::NameB), "lookup.example");
    EXPECT_EQ(SnapshotCellDetail(*split, cdn, ConversationColumn::NameB), "Learned from DNS");
    // Name A is the host's end in this row, and nothing named it.
    EXPECT_EQ(Cell(*split, cdn, ConversationColumn::NameA), "");
    EXPECT_EQ(Cell(*split, RowTo(*split, TlsServer), ConversationColumn::NameB), "tls.example");
    EXPECT_EQ(SnapshotCellDetail(*split, RowTo(*split, WebServer), ConversationColumn::NameB),
              "Learned from HTTP");
    // Sorted by Name B: the row without one first, then the names in order.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < split->Rows.size(); ++i)
        names.push_back(Cell(*split, i, ConversationColumn::NameB));
    EXPECT_EQ(names, (std::vector<std::string>{"", "lookup.example", "lookup.example",
                                               "tls.example", "web.example"}));

    // The CSV has the names beside the addresses they belong to.
    const std::string csv = ConversationsCsv(*split, ConversationColumnsWithoutProcess);
    // Without the process column the header ends with the two name columns, so the Cdn row's line
    // ends with its Name B.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "Address A,Port A,Address B,Port B,Protocol,Packets A>B,Bytes A>B,Packets B>A,"
              "Bytes B>A,First,Last,Duration,Name A,Name B");
    EXPECT_NE(csv.find(",lookup.example\r\n"), std::string::npos);

    // Merged over ports, the resolver's row (whose lower end is the resolver) keeps its names on
    // the right ends.
    request.Order.SplitPorts = false;
    std::unique_ptr<ConversationSnapshot> merged = Prepare(request);
    ASSERT_EQ(merged->Rows.size(), 5u);
    // Merging keeps five rows because each address pair has a single port pair. The Cdn row still
    // shows 3 packets A to B, the host's three copies.
    EXPECT_EQ(Cell(*merged, RowTo(*merged, Cdn), ConversationColumn::PacketsAtoB), "3");
    EXPECT_EQ(Cell(*merged, RowTo(*merged, Cdn), ConversationColumn::NameB), "lookup.example");

    // A new capture starts without names; switched off, it learns none.
    stats.SetNamesFromCapture(false);
    // Begin drops the names learned so far, while the switch set just before it stays in force for
    // the new capture.
    stats.Begin(TrafficStats::Pace::Live, false);
    EXPECT_FALSE(stats.NameOf(V4(Cdn)));
    CaptureNamedTraffic();
    EXPECT_FALSE(stats.NameOf(V4(Cdn)));
    EXPECT_EQ(stats.Names()->Size(), 0u);
    // With nothing learned, the default request's snapshot carries no labels at all rather than
    // one empty label per row.
    EXPECT_TRUE(Prepare(ConversationRequest{})->Labels.empty());
}

TEST(StatsLabelsOfAFile, NamesComeFromTheFilesDnsAnswersThroughCnameChainsForBothVersions) {
    // Answers through CNAME chains of one and two links, with A and AAAA records, then traffic to
    // the IPv4 addresses they give (IPv6 datagrams are not yet captured: their names are kept).
    auto answer = [](const std::string& asked, const std::vector<std::string>& chain,
                     const Ipv4Octets& v4, const char* v6) {
        // Each CNAME link moves the owner along, so the A and AAAA records belong to the chain's
        // last name. The checks below still expect the asked name, two.example for b.example's
        // addresses.
        test::DnsBuilder message;
        message.Question(asked);
        std::string owner = asked;
        for (const std::string& next : chain) {
            message.Cname(owner, next);
            owner = next;
        }
        message.A(owner, v4).Aaaa(owner, v6);
        auto spec = Packet(ProtocolUdp, Resolver, Host, 53, 40000);
        spec.Payload = message.Bytes();
        return MakeDatagram(spec);
    };
    // Stamps 100 apart keep the frames in order, so both answers come before the traffic they
    // name.
    std::vector<testing::FileFrame> frames = {
        {answer("lookup.example", {"edge.cdn.example"}, Cdn, "2001:db8::5"), 1'700'000'000'000'000},
        {answer("two.example", {"a.example", "b.example"}, TlsServer, "2001:db8::6"),
         1'700'000'000'000'100},
        {MakeDatagram(Packet(ProtocolTcp, Host, Cdn, 40001, 443)), 1'700'000'000'000'200},
        {MakeDatagram(Packet(ProtocolTcp, Host, TlsServer, 40002, 443)), 1'700'000'000'000'300},
    };
    const test::TempFolder folder("names");
    const std::string path = folder.File("names.pcap");
    // DLT_RAW frames start straight at the IP header, which is what MakeDatagram builds.
    testing::WritePcap(path, DLT_RAW, frames);

    PacketStore store;
    CaptureSession session(store, true);
    ASSERT_TRUE(session.ResetCaptureStore(1));
    // LastLayerError is streamed so a failed open shows its reason.
    ASSERT_TRUE(session.OpenCaptureFile(path)) << session.LastLayerError();
    session.State().Release();
    session.StartWorker(CaptureOptions{}, Host);
    // The worker thread reads the file. Waiting for SourceEnded before stopping it means every
    // frame has been recorded before names are read.
    ASSERT_TRUE(WaitFor([&] { return session.SourceEnded(); }));
    session.TerminateWorker();

    TrafficStats& stats = *session.Statistics();
    EXPECT_EQ(stats.NameOf(V4(Cdn))->Name, "lookup.example");
    EXPECT_EQ(stats.NameOf(V4(TlsServer))->Name, "two.example");
    EXPECT_EQ(stats.NameOf(IpAddress::V6(test::Ipv6Bytes("2001:db8::5").data()))->Name,
              "lookup.example");
    EXPECT_EQ(stats.NameOf(IpAddress::V6(test::Ipv6Bytes("2001:db8::6").data()))->Name,
              "two.example");
    // Four names: each of the two answers gave one IPv4 and one IPv6 address.
    EXPECT_EQ(stats.Names()->Size(), 4u);
    const std::uint64_t serial = stats.RequestSnapshot(ConversationRequest{});
    std::unique_ptr<ConversationSnapshot> snapshot;
    ASSERT_TRUE(WaitFor([&] {
        snapshot = stats.TakeConversations();
        return snapshot && snapshot->Serial == serial;
    }));
    // A set ignores row order and repeats; the empty entry comes from a row whose B end was never
    // named.
    std::set<std::string> named;
    for (std::size_t i = 0; i < snapshot->Rows.size(); ++i)
        named.insert(SnapshotCellText(*snapshot, i, ConversationColumn::NameB));
    EXPECT_EQ(named, (std::set<std::string>{"", "lookup.example", "two.example"}));
}

TEST_F(StatsLabels, AFullPayloadQueueLosesNamesLiveButAFileWaitsForRoom) {
    // Requests whose copies fill the queue long before the conversation thread looks.
    const auto request = [](int i) {
        // Each index gets its own server 198.18.9.i and source port 40000+i, so i from 0 to 249
        // gives 250 distinct hosts to name.
        auto spec = Packet(ProtocolTcp, Host, {198, 18, 9, static_cast<std::uint8_t>(i)},
                           static_cast<std::uint16_t>(40000 + i), 80);
        spec.Payload = Bytes("GET / HTTP/1.1\r\nHost: h" + std::to_string(i) + ".example\r\n" +
                             std::string(PayloadQueue::MaxPayload, 'x') + "\r\n\r\n");
        return spec;
    };
    // count is how many payloads of MaxPayload fit in the queue's bytes. Capturing twenty more
    // than that before any Drain must, when live, lose at least 20.
    const int count = static_cast<int>(TrafficStats::PayloadQueueBytes / PayloadQueue::MaxPayload);
    for (int i = 0; i < count + 20; ++i)
        Capture(request(i % 250));
    EXPECT_GE(stats.NamePayloadsLost(), 20u);
    stats.Drain();
    // The early requests got in before the queue filled, so the first host is still named.
    EXPECT_TRUE(stats.NameOf(IpAddress::V4({198, 18, 9, 0})));

    // At file pace nothing may be lost, so after Drain all 250 distinct hosts are named. With i %
    // 250, that needs count + 20 to reach 250.
    stats.Begin(TrafficStats::Pace::File, false);
    for (int i = 0; i < count + 20; ++i)
        Capture(request(i % 250));
    stats.Drain();
    EXPECT_EQ(stats.NamePayloadsLost(), 0u);
    EXPECT_EQ(stats.Names()->Size(), 250u);
}

// A reverse resolver of the test's own: it notes what it is asked and knows what it is told.
class FakeReverse : public ReverseNames {
  public:
    void Ask(const IpAddress& address) override { asked.insert(IpAddressText(address)); }
    std::string Known(const IpAddress& address) const override {
        const auto it = known.find(IpAddressText(address));
        return it == known.end() ? std::string() : it->second;
    }
    std::set<std::string> asked;
    std::map<std::string, std::string> known;
};

TEST_F(StatsLabels, ReverseLookUpsAreAskedForEveryEndAndFillWhatTheCaptureDidNotTeach) {
    auto reverse = std::make_shared<FakeReverse>();
    reverse->known["198.18.0.53"] = "resolver.example";
    reverse->known["198.18.5.5"] = "cache.cdn.example";
    // Rows kept before the look-ups were switched on are asked for too.
    Capture(Packet(ProtocolUdp, Host, {198, 18, 0, 99}, 5000, 6000));
    stats.Drain();
    stats.SetReverseNames(reverse);
    CaptureNamedTraffic();
    // Every end is asked, including the host and the addresses the capture already named: seven
    // addresses in all.
    EXPECT_EQ(reverse->asked,
              (std::set<std::string>{"198.18.0.1", "198.18.0.99", "198.18.0.53", "198.18.5.5",
                                     "198.18.5.6", "198.18.6.6", "198.18.7.7"}));
    // The resolver's address is in no answer record, so the reverse name is what labels it.
    EXPECT_EQ(stats.NameOf(V4(Resolver))->Source, NameSource::Reverse);
    EXPECT_EQ(stats.NameOf(V4(Cdn))->Name, "lookup.example");  // the capture's name comes first

    std::unique_ptr<ConversationSnapshot> snapshot = Prepare(ConversationRequest{});
    // Port 53 picks the DNS answer's row, where the resolver is end B.
    const std::size_t dns = RowTo(*snapshot, Resolver, 53);
    EXPECT_EQ(Cell(*snapshot, dns, ConversationColumn::NameB), "resolver.example");
    EXPECT_EQ(SnapshotCellDetail(*snapshot, dns, ConversationColumn::NameB),
              "From a reverse DNS look-up");
}

TEST_F(StatsLabels, HostsGatherTheAddressesOfEachNameAndCountBothWays) {
    CaptureNamedTraffic();
    ConversationRequest request;
    request.Hosts = true;
    // Ordered by the Name column; the checks below show named hosts first in name order, and
    // unnamed ones after them by address.
    request.HostsOrder = {static_cast<int>(HostColumn::Name), false};
    std::unique_ptr<ConversationSnapshot> snapshot = Prepare(request);
    const HostTable& hosts = snapshot->Hosts;
    ASSERT_EQ(hosts.Rows.size(), 5u);  // three names, the host and the resolver
    EXPECT_FALSE(hosts.Other);
    const HostRow& cdn = hosts.Rows[0];
    EXPECT_EQ(HostCellText(HostColumn::Name, cdn), "lookup.example");
    EXPECT_EQ(HostCellText(HostColumn::Source, cdn), "DNS");
    // The row for a name gathers every address it was learned for, Cdn and Cdn2 for
    // lookup.example.
    EXPECT_EQ(HostCellText(HostColumn::Addresses, cdn), "198.18.5.5, 198.18.5.6");
    // Packets to are the host's 3 to Cdn plus 1 to Cdn2; the 2 from are Cdn's replies.
    EXPECT_EQ(cdn.PacketsTo, 4u);
    EXPECT_EQ(cdn.PacketsFrom, 2u);
    EXPECT_EQ(HostCellText(HostColumn::Name, hosts.Rows[1]), "tls.example");
    EXPECT_EQ(HostCellText(HostColumn::Name, hosts.Rows[3]), "");  // unnamed last, by address
    EXPECT_EQ(HostCellText(HostColumn::Addresses, hosts.Rows[3]), "198.18.0.1");
    EXPECT_EQ(hosts.Rows[3].PacketsFrom, 6u);  // everything the host sent
    const std::string csv = HostsCsv(hosts);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "Name,Source,Addresses,Packets to,Bytes to,Packets from,Bytes from");
    // The address list holds a comma, so the CSV quotes it.
    EXPECT_NE(csv.find("lookup.example,DNS,\"198.18.5.5, 198.18.5.6\",4,"), std::string::npos);

    // Bounded as the conversations are: the rest gathers in one row.
    const std::vector<AddressName> names(1);
    // Given only one default name and no other labels, the six addresses in the rows stay apart.
    // With a limit of 2, two rows are kept and the other four gather in the Other row.
    const HostTable bounded = GatherHosts(snapshot->Rows, {}, {}, names, 2);
    EXPECT_EQ(bounded.Rows.size(), 2u);
    ASSERT_TRUE(bounded.Other);
    EXPECT_EQ(HostCellText(HostColumn::Name, *bounded.Other), "Other hosts");
    EXPECT_EQ(HostCellText(HostColumn::Addresses, *bounded.Other), "4 addresses");
}

// An attribution engine over a fake system: "curl" 812 holds the host's TCP sockets to the web
// server, "dig" 900 its UDP socket to the resolver.
class StatsPrograms : public StatsLabels {
  protected:
    void SetUp() override {
        StatsLabels::SetUp();
        // Only curl is given a command line, which later shows as the Process cell's detail.
        tree.AddProcess(812, "curl", 1, "curl https://web.example/");
        tree.AddProcess(900, "dig", 1);
        auto sockets = std::make_unique<test::FakeSockets>();
        // Each answered socket is seen from the host's side, TCP ones established and UDP ones
        // closed, owned by the test process's effective user.
        const auto answer = [&](std::uint8_t protocol, std::uint16_t port, const Endpoint& remote,
                                int pid, std::uint32_t inode) {
            const Endpoint self{V4(Host), port};
            sockets->Answer(protocol, self, remote,
                            test::Sock(self, remote,
                                       protocol == OwnerProtocolTcp ? SocketState::Established
                                                                    : SocketState::Close,
                                       geteuid(), inode));
            // Descriptor numbers follow the inode: 9001, 9002 and 9003 become descriptors 4, 5 and
            // 6 of their processes.
            tree.AddSocket(pid, static_cast<int>(inode - 9000 + 3), inode);
        };
        answer(OwnerProtocolTcp, 40001, {V4(WebServer), 80}, 812, 9001);
        answer(OwnerProtocolTcp, 40002, {V4(WebServer), 80}, 812, 9002);
        answer(OwnerProtocolUdp, 5353, {V4(Resolver), 53}, 900, 9003);
        AttributionOptions options;
        // The engine reads the fake tree's directory rather than the real system's process files.
        options.ProcRoot = tree.Root();
        owners = std::make_shared<ProcessAttribution>(
            options, std::move(sockets),
            std::make_shared<const LocalAddresses>(std::vector<IpAddress>{V4(Host)}));
    }

    // Four port-split rows, three of them backed by a socket set up above: curl's two TCP
    // conversations and dig's UDP one. The ICMP row to the resolver has no socket.
    void CaptureProgramsTraffic() {
        Capture(Packet(ProtocolTcp, Host, WebServer, 40001, 80), 3);
        Capture(Packet(ProtocolTcp, WebServer, Host, 80, 40001), 5);
        Capture(Packet(ProtocolTcp, Host, WebServer, 40002, 80), 1);
        Capture(Packet(ProtocolUdp, Host, Resolver, 5353, 53), 2);
        Capture(Packet(ProtocolUdp, Resolver, Host, 53, 5353), 1);
        Capture(Packet(ProtocolIcmp, Host, Resolver), 1);
        stats.Drain();
    }

    test::FakeProc tree;
    std::shared_ptr<ProcessAttribution> owners;
};

TEST_F(StatsPrograms, EachConversationCarriesItsProgramAndTheProgramsAreCountedInAndOut) {
    stats.SetOwners(owners);
    stats.Begin(TrafficStats::Pace::Live, false);  // the engine starts afresh with the capture
    CaptureProgramsTraffic();
    // Three results, one for each conversation that a socket backs.
    ASSERT_TRUE(WaitFor([&] { return owners->Counters().Results == 3; }));

    ConversationRequest request;
    request.Processes = true;
    request.ProgramsOrder = {static_cast<int>(ProgramColumn::Program), false};
    std::unique_ptr<ConversationSnapshot> split = Prepare(request);
    ASSERT_EQ(split->Rows.size(), 4u);
    const std::size_t web = RowTo(*split, WebServer, 80);
    EXPECT_EQ(Cell(*split, web, ConversationColumn::Process), "curl 812");
    EXPECT_EQ(SnapshotCellDetail(*split, web, ConversationColumn::Process),
              "curl https://web.example/");
    EXPECT_EQ(Cell(*split, RowTo(*split, Resolver, 53), ConversationColumn::Process), "dig 900");
    // ICMP has no socket.
    for (std::size_t i = 0; i < split->Rows.size(); ++i)
        if (split->Rows[i].Protocol == ProtocolIcmp)
            EXPECT_EQ(Cell(*split, i, ConversationColumn::Process), "");
    // With every column included, the CSV header ends with Process.
    EXPECT_NE(ConversationsCsv(*split, ConversationColumnCount).find(",Process\r\n"),
              std::string::npos);

    const ProgramTable& programs = split->Programs;
    ASSERT_EQ(programs.Rows.size(), 2u);
    // Counts are seen from the program. curl got 5 packets in and sent 3 + 1 out over two
    // conversations, and its 200 and 160 bytes are 40 a packet, an IPv4 and TCP header with no
    // payload. dig's 28-byte packets are IPv4 plus UDP headers.
    EXPECT_EQ(ProgramsCsv(programs),
              "Program,Conversations,Packets in,Bytes in,Packets out,Bytes out\r\n"
              "curl 812,2,5,200,4,160\r\n"
              "dig 900,1,1,28,2,56\r\n");

    // A packet of the conversation finds it whichever way it goes.
    bool sourceIsB = false;
    // The web server's reply has the web server as its source, and that is end B of the row, so
    // sourceIsB is set and the same ends still find curl.
    const ConversationEnds ends =
        PacketEnds(ProtocolTcp, V4(WebServer), 80, V4(Host), 40001, &sourceIsB);
    EXPECT_TRUE(sourceIsB);
    EXPECT_EQ(OwnersText(*owners->Find(ends)), "curl 812");

    // Merged over ports, both TCP port pairs are one row with the one program.
    request.Order.SplitPorts = false;
    std::unique_ptr<ConversationSnapshot> merged = Prepare(request);
    // Three merged rows: both TCP port pairs to the web server as one, then the UDP row and the
    // ICMP row.
    ASSERT_EQ(merged->Rows.size(), 3u);
    EXPECT_EQ(Cell(*merged, RowTo(*merged, WebServer), ConversationColumn::Process), "curl 812");
}

TEST_F(StatsPrograms, ACaptureWithoutProgramsShowsADashAndRowsKeptBeforeTheSwitchAreLookedUp) {
    // No engine is set at this point, so the rows are kept without programs.
    CaptureProgramsTraffic();
    ConversationRequest request;
    request.Processes = true;
    std::unique_ptr<ConversationSnapshot> none = Prepare(request);
    for (std::size_t i = 0; i < none->Rows.size(); ++i)
        EXPECT_EQ(Cell(*none, i, ConversationColumn::Process), "\u2014") << i;
    EXPECT_TRUE(none->Programs.Rows.empty());

    // Switched on during the capture: the rows kept so far go to the engine too.
    stats.SetOwners(owners);
    stats.Drain();
    ASSERT_TRUE(WaitFor([&] { return owners->Counters().Results == 3; }));
    std::unique_ptr<ConversationSnapshot> later = Prepare(request);
    EXPECT_EQ(Cell(*later, RowTo(*later, WebServer, 80), ConversationColumn::Process), "curl 812");
}

}  // namespace
}  // namespace quillon
