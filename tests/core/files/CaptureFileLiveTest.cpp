// Captures to a file under load and mishap, and datagrams longer than IPv4 allows: real traffic on
// loopback, recorded by the session and its worker.

#include <gtest/gtest.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/adapters/AdapterTable.h"
#include "core/capture/CaptureSession.h"
#include "core/sources/CaptureLayer.h"
#include "core/store/PacketStore.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/core/capture/LiveSession.h"
#include "tests/core/files/PcapFiles.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace live;
using std::chrono::milliseconds;

const Ipv4Octets LoopbackAddress = {127, 0, 0, 1};

// A session on a fresh store, with a folder of its own for output files.
class CaptureFileLive : public testing::Test {
  protected:
    // Without capture rights the whole fixture is skipped before any session exists.
    void SetUp() override {
        if (!CanCapture()) {
            GTEST_SKIP() << NoRightsMessage;
        }
        session_ = std::make_unique<CaptureSession>(store_);
        // The second octet is 100 plus the process ID mod 100, so concurrent runs tend to get
        // different 127/8 addresses. The client ends in .2 and the server in .3.
        const std::string net = "127." + std::to_string(100 + getpid() % 100) + ".250.";
        client_ = net + "2";
        server_ = net + "3";
    }
    // Members are destroyed in reverse order, so temp_ and its folder would go before session_.
    // Resetting here ends the session while its output folder still exists.
    void TearDown() override { session_.reset(); }

    // Capture Start after the output file, on `device`.
    testing::AssertionResult Start(const CaptureOptions& options, const std::string& device) {
        return StartCapture(*session_, options, server_, {}, device);
    }
    void Stop() { StopCapture(*session_, store_); }

    PacketStore store_;
    std::unique_ptr<CaptureSession> session_;
    quillon::test::TempFolder temp_{"filelive"};
    std::string dir_ = temp_.Path();
    std::string client_;
    std::string server_;
};

// The numbers of the dump's separator lines, in file order.
std::vector<std::int64_t> BlockNumbers(const std::string& dump) {
    // Every block begins with this separator. Putting CR LF in front of the text lets the very
    // first block, at offset 0, match as well.
    static const std::string separator = "\r\n--------- ";
    std::vector<std::int64_t> numbers;
    const std::string text = "\r\n" + dump;
    for (std::size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, at + 1)) {
        // stoll reads the digits and stops at the space after them, so "00042 ---" gives 42.
        // Twelve characters leave room beyond the five-digit minimum.
        numbers.push_back(std::stoll(text.substr(at + separator.size(), 12)));
    }
    return numbers;
}

TEST_F(CaptureFileLive, AsciiBlockNumbersRunOneByOneThroughSeveralFlushWindows) {
    const std::string path = dir_ + "/capture.txt";
    ASSERT_EQ(session_->OpenOutputFile(path, CaptureMode::Ascii),
              CaptureSession::OpenResult::Opened);
    CaptureOptions options = OnlyAddress(server_, CaptureMode::Ascii);
    // DiskFlush is on so that the blocks are spread over several flush windows.
    options.DiskFlush = true;
    ASSERT_TRUE(Start(options, "lo"));

    // 5,000 blocks of about 4.6 KB: more than two of the writer's flush windows.
    const int sent = 5000;
    const Fd sink = UdpSink(server_, 20991);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, client_, 0);
    for (int i = 0; i < sent; ++i) {
        // Each payload is 1400 bytes of the low byte of i. The pause after every 500 sends gives
        // the worker time to drain, so the test can require zero drops.
        SendUdp(udp, server_, 20991, Bytes(1400, static_cast<std::uint8_t>(i)));
        if (i % 500 == 499) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    // Allows up to 20 seconds for every datagram to reach the store before stopping.
    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() >= sent; }, milliseconds(20000)));
    Stop();
    EXPECT_FALSE(session_->State().WriteFailed());
    EXPECT_EQ(session_->Dropped(), 0u);

    std::ifstream in(path, std::ios::binary);
    const std::vector<std::int64_t> numbers =
        BlockNumbers(std::string(std::istreambuf_iterator<char>(in), {}));
    // Exactly one block per packet, none lost or doubled at a window boundary, numbered 1, 2, 3
    // without gaps.
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(sent));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], static_cast<std::int64_t>(i + 1)) << "block " << i + 1;
    }
}

TEST_F(CaptureFileLive, DeletingTheOutputFolderStopsTheCaptureWithEnoent) {
    const std::string folder = dir_ + "/out";
    // A folder of its own, so that removing it takes away the path of the open output file.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(session_->OpenOutputFile(folder + "/capture.pd", CaptureMode::BinaryFull),
              CaptureSession::OpenResult::Opened);
    ASSERT_TRUE(Start(OnlyAddress(server_, CaptureMode::BinaryFull), "lo"));
    const Fd sink = UdpSink(server_, 20992);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, client_, 0);
    for (int i = 0; i < 10; ++i) {
        SendUdp(udp, server_, 20992, Bytes(100, 'd'));
    }
    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() >= 10; }));

    // Taken before the folder is removed; the wait above only ensures that at least 10 arrived.
    const std::int32_t counted = store_.PacketCount();

    // The writer still holds the file open, so the failure has to come from noticing that its path
    // is gone.
    ASSERT_TRUE(Shell("rm -rf " + folder));
    SendUdp(udp, server_, 20992, Bytes(100, 'e'));
    // One more datagram gives the worker something to write, and the failure should show within
    // two seconds.
    EXPECT_TRUE(WaitFor([&] { return session_->State().WriteFailed(); }, milliseconds(2000)));
    EXPECT_EQ(session_->State().LastWriteError(), ENOENT);
    Stop();
    EXPECT_EQ(store_.PacketCount(), counted);  // nothing written into the vanished file counts
}

// 300,000 datagrams into pcap files of 1 MB, the newest three kept: every file a capture tcpdump
// reads, and the newest packets all there, in order, their times running on from file to file.
TEST_F(CaptureFileLive, RotatingFilesKeepTheNewestPacketsWholeAndInOrder) {
    FileRotation rotation;
    // 1 MB per file and three files kept; the size check below takes 1 MB as 1,000,000 bytes.
    rotation.EveryMb = 1;
    rotation.KeepFiles = 3;
    ASSERT_EQ(session_->OpenOutputFile(dir_ + "/rot.pcap", CaptureMode::Pcap, rotation),
              CaptureSession::OpenResult::Opened);
    CaptureOptions options = OnlyAddress(server_, CaptureMode::Pcap);
    options.DiskFlush = true;
    ASSERT_TRUE(Start(options, "lo"));

    constexpr std::uint32_t Sent = 300000;
    const Fd sink = UdpSink(server_, 20993);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, client_, 0);
    // 36 bytes of payload behind 8 bytes of UDP header and 20 of IPv4 header. The first four
    // payload bytes carry i big-endian, at datagram offset 28.
    Bytes payload(36, 0x77);  // datagrams of 64 bytes
    for (std::uint32_t i = 0; i < Sent; ++i) {
        for (int b = 0; b < 4; ++b)
            payload[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (24 - 8 * b));
        SendUdp(udp, server_, 20993, payload);
        if (i % 500 == 499) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() >= static_cast<std::int32_t>(Sent); },
                        milliseconds(30000)))
        << store_.PacketCount() << " of " << Sent << ", dropped " << session_->Dropped();
    Stop();
    EXPECT_FALSE(session_->State().WriteFailed());
    EXPECT_EQ(session_->Dropped(), 0u);

    // The loop below needs the files oldest first, because sequence numbers must run on from one
    // file to the next.
    const std::vector<std::filesystem::path> files = capturefiles::FilesStartingWith(dir_, "rot_");
    ASSERT_EQ(files.size(), 3u);
    bool first = true;
    std::uint32_t oldest = 0;
    std::uint32_t next = 0;
    std::int64_t lastStamp = 0;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        // tcpdump must read each file to its end and write it out without error.
        EXPECT_TRUE(Shell("tcpdump -n -r " + file.string() + " -w /dev/null"));
        EXPECT_LE(std::filesystem::file_size(file), 1000000u);
        std::string error;
        const std::vector<capturefiles::PcapRecord> records =
            capturefiles::ReadPcapRecords(file, &error);
        EXPECT_EQ(error, "");
        ASSERT_FALSE(records.empty());
        for (const capturefiles::PcapRecord& record : records) {
            ASSERT_EQ(record.Bytes.size(), 64u);
            std::uint32_t sequence = 0;
            // Rebuilds the big-endian sequence number from datagram bytes 28 to 31, as the send
            // loop wrote it.
            for (int b = 0; b < 4; ++b)
                sequence = sequence << 8 | static_cast<std::uint8_t>(record.Bytes[28 + b]);
            // The first record read sets the starting point. Every later record must be exactly
            // one higher, across file boundaries as well.
            if (first) {
                oldest = next = sequence;
                first = false;
            }
            ASSERT_EQ(sequence, next);
            // Timestamps may repeat but never go backward.
            ASSERT_GE(record.StampUs, lastStamp);
            lastStamp = record.StampUs;
            ++next;
        }
    }
    // After the last record, next is one past its sequence, so reaching Sent means datagram Sent -
    // 1, the last one sent, was kept.
    EXPECT_EQ(next, Sent) << "the newest packets are all there";
    // Each record takes 64 bytes plus a 16-byte pcap record header, so a 1,000,000-byte file holds
    // at most about 12,500 records and three files about 37,500. That is far fewer than half of
    // 300,000.
    EXPECT_GT(oldest, Sent / 2) << "the older files were deleted";
}

// A network namespace whose loopback carries frames beyond 64 KiB.
class LongFrameCapture : public CaptureFileLive {
  protected:
    void SetUp() override {
        CaptureFileLive::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Removes any namespace an earlier run may have left behind; the result is ignored.
        Shell("ip netns del " + namespace_);
        if (!Shell("ip netns add " + namespace_) ||
            !Shell("ip -n " + namespace_ + " link set lo mtu 200000 up")) {
            Shell("ip netns del " + namespace_);
            GTEST_SKIP() << "cannot set up a namespace with a large loopback MTU";
        }
        // Set only once the namespace exists, so TearDown deletes nothing it did not create.
        created_ = true;
    }
    void TearDown() override {
        // The session captures on this namespace's loopback, so it ends before the namespace is
        // deleted.
        session_.reset();
        if (created_) {
            Shell("ip netns del " + namespace_);
        }
        CaptureFileLive::TearDown();
    }
    // The process ID keeps the name apart from concurrent runs.
    std::string namespace_ = "qwrt-" + std::to_string(getpid() % 100000);
    bool created_ = false;
};

TEST_F(LongFrameCapture, ADatagramBeyond65535BytesKeeps65535AndIsCounted) {
    // An Ethernet frame of 100,014 bytes carrying a UDP datagram whose length field is 0, as
    // offloaded segments have it.
    Bytes frame(100014, 0x5A);
    // These header bytes go over the filler: 14 Ethernet bytes, then 20 of IPv4 and 8 of UDP, the
    // 28 bytes the stored packet must begin with.
    const Bytes head = {0,    0,    0,    0,    0,   0,  0,    0, 0,  0,  0, 0,
                        0x08, 0x00,                                              // Ethernet
                        0x45, 0,    0,    0,    0,   0,  0x40, 0, 64, 17, 0, 0,  // IPv4
                        198,  18,   250,  1,    198, 18, 250,  2,                // addresses
                        0x0F, 0xA0, 0x75, 0x30, 0,   0,  0,    0};               // UDP
    std::copy(head.begin(), head.end(), frame.begin());
    Fd frames;
    unsigned index = 0;
    testing::AssertionResult started = testing::AssertionFailure();
    // The capture, the packet socket and the interface index are all made inside the namespace, so
    // they refer to its large-MTU loopback. A packet socket stays tied to the namespace it was
    // created in after the call returns.
    InNamespace(namespace_, [&] {
        started = Start(OnlyAddress("198.18.250.2", CaptureMode::Memory), "lo");
        frames = Fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        index = if_nametoindex("lo");
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(frames);
    // Sending on a packet socket needs only the family, the interface index and the address
    // length; the frame brings its own Ethernet header.
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_ifindex = static_cast<int>(index);
    link.sll_halen = 6;
    // The whole 100,014-byte frame must go out in a single call.
    ASSERT_EQ(sendto(frames.get(), frame.data(), frame.size(), 0,
                     reinterpret_cast<const sockaddr*>(&link), sizeof link),
              static_cast<ssize_t>(frame.size()))
        << std::strerror(errno);

    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() >= 1; }));
    std::this_thread::sleep_for(milliseconds(150));  // the counts are published with the drops
    Stop();
    // Exactly one packet, however long its frame was.
    ASSERT_EQ(store_.PacketCount(), 1);
    const Bytes kept = store_.ReadPacketBytes(1);
    // The datagram is cut to MaxDatagramBytes, and its first 28 bytes must be the IP and UDP
    // headers as sent: the head without its 14 Ethernet bytes.
    ASSERT_EQ(kept.size(), MaxDatagramBytes);
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 28), Bytes(head.begin() + 14, head.end()));
    // The store reports the capped 65535 bytes, and the session counts one cut packet.
    EXPECT_EQ(store_.CaptureSize(), 65535);
    EXPECT_EQ(session_->Cut(), 1u);
}

}  // namespace
}  // namespace quillon
