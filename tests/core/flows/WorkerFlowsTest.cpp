// The capture worker counts every datagram it takes into the session's flow cache, of either IP
// version and of any protocol; what is still held when the capture ends is handed over then.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/capture/CaptureSession.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/flows/FlowDatagrams.h"

namespace quillon {
namespace {

using namespace flowtest;

struct Collected : FlowSink {
    std::vector<FlowRecord> Flows;
    void TakeFlow(const FlowRecord& flow) override { Flows.push_back(flow); }
};

TEST(WorkerFlows, AFileCaptureHandsEveryDatagramToItsFlows) {
    constexpr std::int64_t T0 = 1'700'000'000'000'000;
    const std::vector<testing::FileFrame> frames = {
        {Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, 40000, 53, 0, 10)), T0},
        {Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, 40000, 53, 0, 10)), T0 + 500},
        {Ipv6("2001:db8::1", "2001:db8::2", 6, Transport(6, 40001, 443, 0x02, 0)), T0 + 600},
        {Ipv4("198.18.0.1", "198.18.0.2", 47, Bytes(24, 0)), T0 + 700},  // GRE: not recorded
        // Twenty seconds later: the first flow went idle in between.
        {Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, 40000, 53, 0, 10)), T0 + 20'000'000},
    };
    char pattern[] = "/tmp/quillon-flows-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/flows.pcap";
    testing::WritePcap(path, DLT_RAW, frames);

    Collected sink;
    PacketStore store;
    CaptureSession session(store);
    session.SetIpVersions(IpVersions::V4AndV6);
    session.SetFlowSink(&sink);
    ASSERT_TRUE(session.ResetCaptureStore(1));
    ASSERT_TRUE(session.OpenCaptureFile(path)) << session.LastLayerError();
    session.State().Release();
    session.StartWorker(CaptureOptions{}, Ipv4Octets{198, 18, 0, 1});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!session.SourceEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session.TerminateWorker();
    std::remove(path.c_str());
    rmdir(pattern);

    ASSERT_EQ(sink.Flows.size(), 4u);
    std::uint64_t packets = 0;
    for (const FlowRecord& flow : sink.Flows)
        packets += flow.Packets;
    EXPECT_EQ(packets, 5u);
    EXPECT_EQ(sink.Flows[0].Reason, FlowEndReason::IdleTimeout);
    EXPECT_EQ(sink.Flows[0].Packets, 2u);
    EXPECT_EQ(sink.Flows[0].LastUs, T0 + 500);
    EXPECT_EQ(session.FlowCounters().Ended, 4u);
    EXPECT_EQ(session.FlowCounters().Packets, 5u);
}

}  // namespace
}  // namespace quillon
