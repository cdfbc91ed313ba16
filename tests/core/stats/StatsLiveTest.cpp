// The worker counts every recorded datagram for the statistics, in memory and in the file modes,
// on real loopback traffic. Skips without the right to capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/adapters/AdapterTable.h"
#include "core/capture/CaptureSession.h"
#include "core/stats/TrafficStats.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace live;

class StatsLive : public testing::TestWithParam<CaptureMode> {};

TEST_P(StatsLive, EveryRecordedDatagramIsCountedAndInItsConversation) {
    if (!CanCapture())
        GTEST_SKIP() << NoRightsMessage;
    // The last octet of the process id, plus 100, picks a second octet from 100 to 199. For
    // example, pid 12345 gives 45 + 100 = 145 and the subnet "127.145.200.". Test processes with
    // different ids then use different loopback addresses.
    const std::string net = "127." + std::to_string(100 + getpid() % 100) + ".200.";
    const std::string client = net + "2";
    const std::string server = net + "3";
    const std::uint16_t port = 29000;
    const test::TempFolder folder("stats");
    const std::string& dir = folder.Path();

    PacketStore store;
    CaptureSession session(store, true);
    CaptureOptions options;
    options.Mode = GetParam();
    options.Settings.AddressMode = AddressFilterMode::DirectIp;
    options.Settings.Direction = FilterDirection::InputOutput;
    options.Settings.IpText = server;
    // Only the file modes write an output file. The open must succeed before the store is reset
    // and the worker starts; the Memory run opens none.
    if (options.Mode != CaptureMode::Memory) {
        ASSERT_EQ(session.OpenOutputFile(dir + "/out", options.Mode),
                  CaptureSession::OpenResult::Opened);
    }
    ASSERT_TRUE(session.ResetCaptureStore(options.CaptureMemoryMb));
    ASSERT_TRUE(session.CreateSocket() && session.BindInterface("lo") &&
                session.SwitchToReceiveAll())
        << session.LastLayerError();
    session.State().Release();
    // The client is handed to the worker as the host's own address. This is why datagrams from the
    // client count as Out and the echo reply counts as In.
    session.StartWorker(options, ParseAddressOctets(client));
    TrafficStats* stats = session.Statistics();
    ASSERT_NE(stats, nullptr);
    EXPECT_TRUE(stats->Running());

    {
        // The filter matches only traffic to or from the server. Three UDP datagrams, one echo
        // request and its kernel reply make five packets in all, the number awaited below.
        const Fd sink = UdpSink(server, port);
        const Fd udp = BoundSocket(SOCK_DGRAM, 0, client, 0);
        for (int i = 0; i < 3; ++i)
            SendUdp(udp, server, port, Bytes(100, 'x'));
        const Fd icmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, client, 0);
        SendPing(icmp, server, 0x5152, 1, "stats");
        EXPECT_TRUE(WaitFor([&] { return stats->Totals().AllPackets() >= 5; }));
        // The short pause after the fifth packet leaves a little more time before capture is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Capture is held, a stop is requested, the worker is terminated and the file is closed, in
    // that order. After this the statistics report that they no longer run.
    session.State().Hold();
    store.StopRequested = true;
    session.TerminateWorker();
    session.CloseOutputFile();

    EXPECT_FALSE(stats->Running());
    const TrafficTotals totals = stats->Totals();
    // Packets and bytes must match the store exactly: every datagram the worker recorded was also
    // counted, in every mode.
    EXPECT_EQ(totals.AllPackets(), static_cast<std::uint64_t>(store.PacketCount()));
    EXPECT_EQ(totals.AllBytes(), static_cast<std::uint64_t>(store.CaptureSize()));
    EXPECT_EQ(totals.PacketsOfDirection(1), 4u);  // from the client, the host here: Out
    EXPECT_EQ(totals.PacketsOfDirection(0), 1u);  // the echo reply: In
    const std::vector<Conversation> rows = stats->Conversations(true);
    // One row for the UDP port pair and one for the ICMP exchange. Together their packets must add
    // up to the totals.
    ASSERT_EQ(rows.size(), 2u);
    std::uint64_t packets = 0;
    for (const Conversation& row : rows)
        packets += row.PacketsAtoB + row.PacketsBtoA;
    EXPECT_EQ(packets, totals.AllPackets());
    EXPECT_FALSE(stats->History().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, StatsLive,
                         testing::Values(CaptureMode::Memory, CaptureMode::BinaryFull,
                                         CaptureMode::Ascii),
                         [](const auto& info) {
                             // Names each instance after its mode, so a failure shows which mode
                             // broke.
                             return std::string(info.param == CaptureMode::Memory  ? "Memory"
                                                : info.param == CaptureMode::Ascii ? "Ascii"
                                                                                   : "BinaryFull");
                         });

}  // namespace
}  // namespace quillon
