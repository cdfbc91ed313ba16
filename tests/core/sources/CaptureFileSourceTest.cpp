// Capture files read through the worker into the store, as a capture to memory would record
// them: every link type handled, times from the file, skipped frames counted, and damaged or
// foreign files ending with a reason while what was read stays.
#include "core/sources/CaptureFileSource.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/capture/CaptureSession.h"
#include "core/util/DateTime.h"
#include "tests/core/capture/FileLoadFixture.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

using namespace quillon::testing;

// The first frame's time; each test puts later frames at small offsets from it, so stored times
// can be compared exactly.
constexpr std::int64_t FirstStampUs = 1700000000123456;  // 2023-11-14, in microseconds

FrameBytes Udp(std::size_t payload = 10) {
    DatagramSpec spec = Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 53);
    spec.Payload.assign(payload, 0x5A);
    return MakeDatagram(spec);
}

// A TCP datagram going the other way, used where a filter has to drop it.
FrameBytes Tcp() {
    return MakeDatagram(Packet(ProtocolTcp, {198, 18, 0, 2}, {198, 18, 0, 1}, 80, 4001));
}

// The frame that carries no IPv4 in each link case. In the raw cases it is the whole frame; in the
// others it sits under that link's header.
const FrameBytes Ipv6Header = {0x60, 0, 0, 0, 0, 0, 59, 64};

class CaptureFileLoad : public quillon::test::FileLoadTest {
  protected:
    // The stored bytes of packet `number`; the loops count packets from 1 up to PacketCount.
    std::vector<std::uint8_t> Stored(std::int32_t number) const {
        return store_.ReadPacketBytes(number);
    }
};

// One link type, with a frame that must be kept and one of the same type that must be skipped.
// Name becomes the test's suffix.
struct LinkCase {
    const char* Name;
    int LinkType;
    FrameBytes Carrying;     // a frame around the UDP datagram
    FrameBytes NotCarrying;  // a frame of the same link type without IPv4
};

class EveryLinkType : public CaptureFileLoad, public ::testing::WithParamInterface<LinkCase> {};

// Four frames: a kept one, one without IPv4, an empty one, and a kept one 1.5 s later. Only the
// two carrying frames count as received; the other two count as skipped.
TEST_P(EveryLinkType, DatagramsAreRecordedWithTheFilesTimesAndOtherFramesSkipped) {
    const LinkCase& c = GetParam();
    WritePcap(Path("in.pcap"), c.LinkType,
              {{c.Carrying, FirstStampUs},
               {c.NotCarrying, FirstStampUs + 1},
               {{}, FirstStampUs + 2},
               {c.Carrying, FirstStampUs + 1500000}});
    ASSERT_TRUE(Load(Path("in.pcap")));
    EXPECT_EQ(endText_, "");
    ASSERT_EQ(store_.PacketCount(), 2);
    EXPECT_EQ(session_.Skipped(), 2u);  // the frame without IPv4 and the empty one
    EXPECT_EQ(session_.Received(), 2u);
    // The stored bytes equal the bare datagram, so the link header was stripped whatever the link
    // type.
    EXPECT_EQ(Stored(1), Udp());
    const TPacketRecord& first = store_.Record(1);
    EXPECT_EQ(first.TimestampUs, FirstStampUs);
    EXPECT_EQ(store_.Record(2).TimestampUs, FirstStampUs + 1500000);
    // Time holds the local-time value of the same microsecond stamp, so the file's time is kept
    // and not the load time.
    EXPECT_DOUBLE_EQ(first.Time, LocalDateTime(std::chrono::system_clock::time_point(
                                     std::chrono::microseconds(FirstStampUs))));
    EXPECT_EQ(first.Direction, 1);  // from the host address: Out
    EXPECT_EQ(first.SourcePort, 4000);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EveryLinkType,
    ::testing::Values(LinkCase{"Ethernet", DLT_EN10MB, EthernetFrame(Udp()),
                               EthernetFrame({1, 2, 3}, 0x0806)},
                      LinkCase{"EthernetVlan", DLT_EN10MB, EthernetFrame(Udp(), 0x0800, {5, 6}),
                               EthernetFrame(Ipv6Header, 0x86DD, {5})},
                      LinkCase{"CookedV1", DLT_LINUX_SLL, CookedV1Frame(Udp()),
                               CookedV1Frame(Ipv6Header, 0x86DD)},
                      LinkCase{"CookedV2", DLT_LINUX_SLL2, CookedV2Frame(Udp()),
                               CookedV2Frame(Ipv6Header, 0x86DD)},
                      LinkCase{"BsdLoopback", DLT_NULL, LoopbackFrame(Udp(), 2, false),
                               LoopbackFrame(Ipv6Header, 24, false)},
                      LinkCase{"OpenBsdLoopback", DLT_LOOP, LoopbackFrame(Udp(), 2, true),
                               LoopbackFrame(Ipv6Header, 24, true)},
                      LinkCase{"RawIp", DLT_RAW, Udp(), Ipv6Header},
                      LinkCase{"RawIpv4", DLT_IPV4, Udp(), Ipv6Header}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.Name); });

// 2000 frames alternate between a 1400-byte-payload UDP and a TCP. With TCP switched off in the
// settings, only the 1000 UDP frames can be stored, and the 1 MiB limit cuts even those.
TEST_F(CaptureFileLoad, CaptureFilterAndMemoryLimitApplyAsToACaptureToMemory) {
    std::vector<FileFrame> frames;
    for (int i = 0; i < 2000; ++i)
        frames.push_back({i % 2 == 0 ? Udp(1400) : Tcp(), FirstStampUs + i});
    WritePcap(Path("many.pcap"), DLT_RAW, frames);
    CaptureOptions options;
    options.CaptureMemoryMb = 1;
    options.Settings.Tcp = false;
    ASSERT_TRUE(Load(Path("many.pcap"), options));
    // The datagram that crosses one MiB is the last one kept; TCP never is.
    const std::int32_t expected = 1048576 / 1428 + 1;
    EXPECT_EQ(store_.PacketCount(), expected);
    EXPECT_TRUE(store_.StopRequested);
    for (std::int32_t n = 1; n <= store_.PacketCount(); ++n)
        ASSERT_EQ(store_.Record(n).Protocol, ProtocolUdp);
    // All 2000 frames count as received, including TCP dropped by the filter and frames after the
    // stop.
    EXPECT_EQ(session_.Received(), 2000u);
}

// A file writer and what loading it must give. Opens chooses whether the open itself fails or the
// load runs to an end text.
struct BadFile {
    const char* Name;
    std::function<void(const std::string& path)> Write;
    bool Opens;             // false: refused with a reason, nothing read
    std::int32_t Kept;      // packets kept when it opens
    const char* ReasonHas;  // in the open error or the end text; "" for a plain end
};

class DamagedFile : public CaptureFileLoad, public ::testing::WithParamInterface<BadFile> {};

// A refused file is tested through OpenCaptureFile directly, since Load would stop at the open.
// Any packet kept from a damaged file must still equal the original datagram byte for byte.
TEST_P(DamagedFile, GivesAReasonKeepsWhatWasReadAndNeverCrashes) {
    const BadFile& c = GetParam();
    c.Write(Path("bad"));
    if (!c.Opens) {
        EXPECT_FALSE(session_.OpenCaptureFile(Path("bad")));
        EXPECT_NE(session_.LastLayerError().find(c.ReasonHas), std::string::npos)
            << session_.LastLayerError();
        return;
    }
    ASSERT_TRUE(Load(Path("bad")));
    EXPECT_EQ(store_.PacketCount(), c.Kept);
    EXPECT_NE(endText_.find(c.ReasonHas), std::string::npos) << endText_;
    for (std::int32_t n = 1; n <= store_.PacketCount(); ++n)
        EXPECT_EQ(Stored(n), Udp());
}

// The pcap of two raw datagrams, its bytes changed by `edit`.
std::function<void(const std::string&)> EditedPcap(std::function<void(FrameBytes&)> edit,
                                                   int snapLength = 262144) {
    // The writer builds a valid two-datagram raw pcap, reads it back, edits the bytes, and writes
    // it again. Each case thus damages a known good file at a fixed offset.
    return [edit, snapLength](const std::string& path) {
        WritePcap(path, DLT_RAW, {{Udp(), FirstStampUs}, {Udp(), FirstStampUs + 1}}, snapLength);
        FrameBytes bytes = ReadBytes(path);
        edit(bytes);
        WriteBytes(path, bytes);
    };
}

// Writes `value` at `at`, least significant byte first; `bytes` must hold at+4 bytes.
void SetU32(FrameBytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A pcap record header is 16 bytes. 38 is the first record's datagram: 28 header bytes on Udp()'s
// 10 payload bytes, the same 28 the memory test adds to 1400.
constexpr std::size_t SecondRecord = 24 + 16 + 38;  // file header, first record

// Offset 16 is the file header's snap length. 24 + 12 is the first record's original length, set
// below its 38 captured bytes. SecondRecord + 8 is the second record's captured length. These
// three cases must not stop early unless the claimed size cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(
        BadFile{"SnapLengthZero", EditedPcap([](FrameBytes& b) { SetU32(b, 16, 0); }), true, 2, ""},
        BadFile{"CapturedAboveOriginalLength",
                EditedPcap([](FrameBytes& b) { SetU32(b, 24 + 12, 10); }), true, 2, ""},
        BadFile{"RecordClaimingAGigabyte",
                EditedPcap([](FrameBytes& b) { SetU32(b, SecondRecord + 8, 1u << 30); }), true, 1,
                "Reading stopped after frame 1"},
        BadFile{"CutInsideARecord", EditedPcap([](FrameBytes& b) { b.resize(b.size() - 5); }), true,
                1, "Reading stopped after frame 1"},
        BadFile{"CutInsideARecordHeader",
                EditedPcap([](FrameBytes& b) { b.resize(SecondRecord + 7); }), true, 1,
                "Reading stopped after frame 1"},
        BadFile{"PcapngWithUnknownBlocks",
                [](const std::string& path) {
                    // The unknown blocks between packets are passed over; both packets are kept
                    // and the end is plain.
                    WriteBytes(path,
                               Joined({NgSectionHeader(), NgInterface(DLT_RAW),
                                       NgBlock(0x0BADBEEF, {1, 2, 3, 4, 5}),
                                       NgPacket(0, FirstStampUs, Udp()), NgBlock(0x40000BAD, {9}),
                                       NgPacket(0, FirstStampUs + 1, Udp())}));
                },
                true, 2, ""},
        BadFile{"PcapngWithASecondLinkType",
                [](const std::string& path) {
                    // The packet on the second interface, of another link type, ends reading. The
                    // third packet, back on interface 0, is therefore not read either, and only
                    // one is kept.
                    WriteBytes(path,
                               Joined({NgSectionHeader(), NgInterface(DLT_RAW),
                                       NgPacket(0, FirstStampUs, Udp()), NgInterface(DLT_EN10MB),
                                       NgPacket(1, FirstStampUs, EthernetFrame(Udp())),
                                       NgPacket(0, FirstStampUs + 1, Udp())}));
                },
                true, 1, "Reading stopped after frame 1"},
        BadFile{"UnsupportedLinkType",
                [](const std::string& path) {
                    // A link type the reader does not handle is refused at open, before any frame
                    // is read.
                    WritePcap(path, DLT_IEEE802_11, {{Udp(), FirstStampUs}});
                },
                false, 0, "link type 105 (IEEE802_11) is not one Quillon reads"},
        BadFile{"NotACaptureFile",
                [](const std::string& path) {
                    // Text with no capture header fails at open like the empty file does. The
                    // Missing case writes nothing, so its path does not exist.
                    WriteBytes(path, Bytes("Total packet count 12\nnot a capture at all\n"));
                },
                false, 0, "Not a capture file Quillon can read"},
        BadFile{"EmptyFile", [](const std::string& path) { WriteBytes(path, {}); }, false, 0,
                "Not a capture file Quillon can read"},
        BadFile{"Missing", [](const std::string&) {}, false, 0, "cannot be opened"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.Name); });

// Progress starts at 0.0 before any Drain and is exactly 1.0 once Drain reports Ended.
TEST_F(CaptureFileLoad, ProgressReachesTheEndOfTheFile) {
    WritePcap(Path("in.pcap"), DLT_RAW, {{Udp(), FirstStampUs}});
    std::string error;
    auto source = CaptureFileSource::Open(Path("in.pcap"), error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->Progress(), 0.0);
    // A sink that only counts frames, so Progress is checked without a store or session.
    struct Count : FrameSink {
        int Frames = 0;
        void TakeFrame(ByteView, std::size_t, std::int64_t) override { ++Frames; }
    } count;
    // Each Drain passes frames to `count` until it reports the end of the file.
    while (!source->Drain(count, 100).Ended) {
    }
    EXPECT_EQ(count.Frames, 1);
    EXPECT_EQ(source->Progress(), 1.0);
}

}  // namespace
}  // namespace quillon
