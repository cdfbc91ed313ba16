// Several capture files read as one capture: frames merged by time stamp across files of their
// own link types, a damaged file stopping alone, a file that cannot be read refusing the set.
#include "core/sources/CaptureFileSetSource.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/capture/CaptureSession.h"
#include "tests/core/capture/FileLoadFixture.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

using namespace quillon::testing;

constexpr std::int64_t StampUs = 1700000000000000;

// A UDP datagram whose destination port tells which frame it is.
FrameBytes Udp(std::uint16_t mark) {
    return MakeDatagram(Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, mark));
}

class CaptureFileSet : public quillon::test::FileLoadTest {
  protected:
    // Reads `paths` as one capture to its end; the ports of the packets stored, in order.
    ::testing::AssertionResult Load(const std::vector<std::string>& paths,
                                    std::vector<std::uint16_t>& marks) {
        CaptureOptions options;
        options.CaptureMemoryMb = 10;
        const ::testing::AssertionResult read = LoadSet(paths, options);
        marks.clear();
        for (std::int32_t k = 1; k <= store_.PacketCount(); ++k)
            marks.push_back(static_cast<std::uint16_t>(store_.Record(k).DestPort));
        return read;
    }
};

TEST_F(CaptureFileSet, FramesOfEveryFileComeInStampOrderEachFileWithItsLinkType) {
    // Equal stamps keep the order the files were given: 3 (a) before 30 (b).
    WritePcap(Path("a.pcap"), DLT_EN10MB,
              {{EthernetFrame(Udp(1)), StampUs + 1},
               {EthernetFrame(Udp(3)), StampUs + 3},
               {EthernetFrame(Udp(6)), StampUs + 6}});
    WritePcap(Path("b.pcap"), DLT_RAW,
              {{Udp(2), StampUs + 2}, {Udp(30), StampUs + 3}, {Udp(4), StampUs + 4}});
    WritePcap(Path("c.pcap"), DLT_LINUX_SLL, {{CookedV1Frame(Udp(5)), StampUs + 5}});
    std::vector<std::uint16_t> marks;
    ASSERT_TRUE(Load({Path("a.pcap"), Path("b.pcap"), Path("c.pcap")}, marks));
    EXPECT_EQ(marks, (std::vector<std::uint16_t>{1, 2, 3, 30, 4, 5, 6}));
    EXPECT_EQ(store_.Record(7).TimestampUs, StampUs + 6);
    EXPECT_EQ(session_.SourceEndText(), "");
    EXPECT_DOUBLE_EQ(session_.SourceProgress(), 1.0);
}

TEST_F(CaptureFileSet, ADamagedFileStopsAloneAndIsNamed) {
    WritePcap(Path("whole.pcap"), DLT_RAW, {{Udp(1), StampUs + 1}, {Udp(4), StampUs + 4}});
    WritePcap(Path("cut.pcap"), DLT_RAW, {{Udp(2), StampUs + 2}, {Udp(3), StampUs + 3}});
    FrameBytes cut = ReadBytes(Path("cut.pcap"));
    cut.resize(cut.size() - 3);
    WriteBytes(Path("cut.pcap"), cut);
    std::vector<std::uint16_t> marks;
    ASSERT_TRUE(Load({Path("whole.pcap"), Path("cut.pcap")}, marks));
    EXPECT_EQ(marks, (std::vector<std::uint16_t>{1, 2, 4}));
    EXPECT_EQ(session_.SourceEndText().rfind("cut.pcap: Reading stopped after frame 1", 0), 0u)
        << session_.SourceEndText();
}

TEST_F(CaptureFileSet, AFileThatCannotBeReadRefusesTheSetAndSaysWhichAndWhy) {
    WritePcap(Path("good.pcap"), DLT_RAW, {{Udp(1), StampUs}});
    WriteBytes(Path("notes.txt"), Bytes("no capture at all, just words\n"));
    std::string error;
    EXPECT_FALSE(CaptureFileSetSource::Open({Path("good.pcap"), Path("notes.txt")}, error));
    EXPECT_EQ(error.rfind("notes.txt: Not a capture file Quillon can read", 0), 0u) << error;
    EXPECT_FALSE(CaptureFileSetSource::Open({Path("good.pcap"), Path("missing.pcap")}, error));
    EXPECT_EQ(error.rfind("missing.pcap: The file cannot be opened", 0), 0u) << error;
}

}  // namespace
}  // namespace quillon
