// The worker on a scripted source: the time a packet is shown with, and what the statistics count
// of a capture to a file.
#include "core/capture/WSThread.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/files/CaptureFileWriter.h"
#include "core/stats/TrafficStats.h"
#include "core/util/Format.h"
#include "tests/core/datagram/Ipv6Fixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;

// A live source (its stamps are this machine's): hands over its batches one per Drain, running
// each batch's step first on the worker's thread, then ends.
class ScriptedSource : public PacketSource {
  public:
    struct Batch {
        std::function<void()> Before;
        std::vector<std::vector<std::uint8_t>> Datagrams;
        std::int64_t TimestampUs = 0;
    };
    explicit ScriptedSource(std::vector<Batch> batches) : batches_(std::move(batches)) {}

    Drained Drain(FrameSink& sink, int) override {
        Drained drained;
        if (next_ < batches_.size()) {
            const Batch& batch = batches_[next_++];
            if (batch.Before)
                batch.Before();
            for (const auto& datagram : batch.Datagrams) {
                sink.TakeFrame(ByteView(datagram.data(), datagram.size()), datagram.size(),
                               batch.TimestampUs);
                ++drained.Frames;
            }
        }
        drained.Ended = next_ >= batches_.size();
        return drained;
    }
    void Interrupt() override {}

  private:
    std::vector<Batch> batches_;
    std::size_t next_ = 0;
};

// 2026-12-13 12:07:20.512300 UTC
constexpr std::int64_t StampUs = 1797163640512300;

// The time of day of `stampUs` in this machine's zone, to the millisecond, made apart from the
// program's own date-time values.
std::string LocalTimeOfDay(std::int64_t stampUs) {
    const std::time_t seconds = static_cast<std::time_t>(stampUs / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(stampUs % 1000000 / 1000));
    return text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { stats_.Begin(TrafficStats::Pace::Live, false); }
    void TearDown() override { stats_.End(); }

    // Runs a capture in `mode` over `batches` until the source has ended.
    void Run(CaptureMode mode, std::vector<ScriptedSource::Batch> batches, bool diskFlush = true,
             IpVersions versions = IpVersions::V4Only) {
        ASSERT_TRUE(store_.ResetCaptureStore(1, mode == CaptureMode::Memory));
        if (mode != CaptureMode::Memory) {
            auto opened = CaptureFileWriter::Open(Path(), mode, {}, versions);
            ASSERT_NE(opened.Writer, nullptr);
            state_.ReplaceOutputFile(std::move(opened.Writer));
        }
        state_.Release();
        CaptureOptions options;
        options.Mode = mode;
        options.DiskFlush = diskFlush;
        WSThread worker(std::make_unique<ScriptedSource>(std::move(batches)), state_, store_,
                        &stats_, options, Ipv4Octets{198, 18, 0, 1}, versions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!worker.SourceEnded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(worker.SourceEnded());
        worker.Join();
        state_.ReplaceOutputFile(nullptr);
    }
    std::string Path() const { return folder_ + "/capture.out"; }

    quillon::test::TempFolder temp_{"worker"};
    std::string folder_ = temp_.Path();
    PacketStore store_;
    CaptureState state_;
    TrafficStats stats_;
};

TEST_F(WorkerTest, ALivePacketIsShownAndDumpedAtItsCaptureStamp) {
    const auto udp = MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 53));
    const std::string expected = LocalTimeOfDay(StampUs);

    Run(CaptureMode::Memory, {{{}, {udp}, StampUs}});
    ASSERT_EQ(store_.PacketCount(), 1);
    EXPECT_EQ(store_.Record(1).TimestampUs, StampUs);
    EXPECT_EQ(TimeText(store_.Record(1).Time), expected) << "the list and Packet Information";

    Run(CaptureMode::Ascii, {{{}, {udp}, StampUs}});
    EXPECT_NE(ReadText(Path()).find("[Time]                    " + expected), std::string::npos)
        << ReadText(Path());
}

TEST_F(WorkerTest, StatisticsCountOnlyWhatTheFileTook) {
    const auto udp = MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 9));
    for (const CaptureMode mode :
         {CaptureMode::BinaryFull, CaptureMode::Ascii, CaptureMode::Pcap}) {
        for (const bool diskFlush : {true, false}) {
            SCOPED_TRACE(static_cast<int>(mode) * 10 + diskFlush);
            const std::uint64_t before = stats_.Totals().AllPackets();
            // The second batch finds its file gone, as a full disk refuses a write: the file
            // keeps the first three packets only.
            const std::string path = Path();
            Run(mode,
                {{{}, {udp, udp, udp}, StampUs},
                 {[path] { unlink(path.c_str()); }, {udp, udp}, StampUs + 1000}},
                diskFlush);
            EXPECT_TRUE(state_.WriteFailed());
            EXPECT_EQ(store_.PacketCount(), 3);
            EXPECT_EQ(stats_.Totals().AllPackets() - before, 3u);
            state_.ResetWriteFailure();
        }
    }
}

// The protocols of the packets in the pcap file at `path`, in order.
std::vector<std::uint8_t> PcapProtocols(const std::string& path) {
    std::vector<std::uint8_t> protocols;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), error);
    if (file == nullptr)
        return protocols;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(file, &header, &data) == 1) {
        const bool ipv6 = header->caplen > 0 && (data[0] >> 4) == 6;
        protocols.push_back(ipv6 ? (header->caplen > 6 ? data[6] : 0)
                                 : (header->caplen > 9 ? data[9] : 0));
    }
    pcap_close(file);
    return protocols;
}

// A pcap capture of both versions whose disk fills in the middle of a batch: the packet count,
// the statistics and the file hold the same packets, IPv6 ones included, and none that the disk
// refused.
TEST_F(WorkerTest, AFullDiskLeavesTheCountTheStatisticsAndAPcapFileOfBothVersionsAgreeing) {
    const auto udp = MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 9));
    const auto icmp6 = test::Datagram6(ProtocolIcmpv6, test::IcmpEcho(8));
    // The disk takes the file's header and three packets, and part of a fourth.
    const rlim_t fits = 24 + 3 * 16 + icmp6.size() * 2 + udp.size() + 10;
    for (const bool diskFlush : {true, false}) {
        SCOPED_TRACE(diskFlush);
        const TrafficTotals before = stats_.Totals();
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction was {};
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &was), 0);
        rlimit unlimited{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        Run(CaptureMode::Pcap,
            {{[fits] {
                  const rlimit small{fits, RLIM_INFINITY};
                  setrlimit(RLIMIT_FSIZE, &small);
              },
              {icmp6, udp, icmp6, udp, icmp6, udp},
              StampUs}},
            diskFlush, IpVersions::V4AndV6);
        setrlimit(RLIMIT_FSIZE, &unlimited);
        sigaction(SIGXFSZ, &was, nullptr);

        const std::vector<std::uint8_t> inFile = PcapProtocols(Path());
        ASSERT_EQ(inFile, (std::vector<std::uint8_t>{ProtocolIcmpv6, ProtocolUdp, ProtocolIcmpv6}));
        EXPECT_TRUE(state_.WriteFailed());
        EXPECT_EQ(store_.PacketCount(), 3) << "the status bar's count";
        const TrafficTotals after = stats_.Totals();
        EXPECT_EQ(after.AllPackets() - before.AllPackets(), 3u);
        EXPECT_EQ(after.PacketsOfProtocol(CountedProtocolIndex(ProtocolIcmpv6)) -
                      before.PacketsOfProtocol(CountedProtocolIndex(ProtocolIcmpv6)),
                  2u);
        EXPECT_EQ(after.PacketsOfProtocol(CountedProtocolIndex(ProtocolUdp)) -
                      before.PacketsOfProtocol(CountedProtocolIndex(ProtocolUdp)),
                  1u);
        EXPECT_EQ(after.VersionPackets[1] - before.VersionPackets[1], 2u);
        state_.ResetWriteFailure();
    }
}

}  // namespace
}  // namespace quillon
