#include "core/files/PacketSaver.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/store/PacketStore.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using quillon::testing::MakeDatagram;
using quillon::testing::Packet;
using quillon::testing::RecordDatagram;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A TCP segment of `totalLength` bytes whose payload bytes carry `mark`.
std::vector<std::uint8_t> TcpOfLength(std::size_t totalLength, std::uint8_t mark) {
    auto spec = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 49152, 80);
    spec.Payload.assign(totalLength - 40, mark);
    return MakeDatagram(spec);
}

class PacketSaverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillon-saver-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(store.ResetCaptureStore(4));
    }
    void TearDown() override {
        if (!mounted.empty()) {
            EXPECT_EQ(umount(mounted.c_str()), 0) << std::strerror(errno);
        }
        fs::remove_all(dir);
    }

    void Record(const std::vector<std::uint8_t>& datagram) {
        ASSERT_TRUE(RecordDatagram(store, datagram));
    }

    fs::path dir;
    fs::path mounted;
    PacketStore store;
};

TEST_F(PacketSaverTest, FullFormHoldsEachListedDatagramWholeInListOrderAndReplacesTheOldFile) {
    const auto a = TcpOfLength(40, 0xA1);
    const auto b = TcpOfLength(60, 0xB2);
    const auto c = TcpOfLength(1500, 0xC3);
    Record(a);
    Record(b);
    Record(c);
    const fs::path path = dir / "full.pd";
    std::ofstream(path) << std::string(5000, 'x');  // an older, longer file

    for (const bool diskFlush : {true, false}) {
        const SaveOutcome outcome =
            SavePackets(store, {1, 2, 3}, SaveForm::BinaryFull, path.string(), diskFlush);
        EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
        EXPECT_EQ(outcome.PacketsWritten, 3);
        EXPECT_EQ(fs::file_size(path), 1600u);
        EXPECT_EQ(ReadFile(path), Text(a) + Text(b) + Text(c));
    }

    // The list's order, not the store's.
    ASSERT_EQ(SavePackets(store, {3, 1}, SaveForm::BinaryFull, path.string(), true).Result,
              SaveOutcome::Status::Saved);
    EXPECT_EQ(ReadFile(path), Text(c) + Text(a));
}

TEST_F(PacketSaverTest, DataOnlyFormOfPacketsWithoutDataIsAnEmptyFile) {
    Record(MakeDatagram(Packet(ProtocolTcp)));  // a bare 20-byte TCP header
    Record(MakeDatagram(Packet(ProtocolUdp)));
    Record(MakeDatagram(Packet(ProtocolIcmp)));  // identifier and sequence count as data
    auto tcpWithOptions = Packet(ProtocolTcp);
    tcpWithOptions.TcpHeaderLength = 32;  // a SYN with 12 bytes of options
    Record(MakeDatagram(tcpWithOptions));
    const fs::path path = dir / "data.pd";

    SaveOutcome outcome =
        SavePackets(store, {1, 2, 4}, SaveForm::BinaryDataOnly, path.string(), true);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(outcome.PacketsWritten, 3);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    // An echo request's identifier and sequence number are data.
    auto udp = Packet(ProtocolUdp);
    udp.Payload = {'h', 'i'};
    Record(MakeDatagram(udp));
    outcome = SavePackets(store, {3, 5}, SaveForm::BinaryDataOnly, path.string(), true);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(ReadFile(path), std::string(4, '\0') + "hi");
}

TEST_F(PacketSaverTest, AsciiDumpKeepsThePacketsOwnNumbersWithGaps) {
    for (int i = 0; i < 5; ++i)
        Record(MakeDatagram(Packet(i % 2 == 0 ? ProtocolTcp : ProtocolUdp, {198, 18, 0, 1},
                                   {198, 18, 0, 2}, static_cast<std::uint16_t>(1000 + i), 53)));
    const fs::path path = dir / "dump.txt";
    ASSERT_EQ(SavePackets(store, {2, 4}, SaveForm::Ascii, path.string(), false).Result,
              SaveOutcome::Status::Saved);
    const std::string text = ReadFile(path);
    const std::string separator(54, '-');
    const std::string first = "--------- 00002 " + separator + "\r\n";
    const std::string second = "--------- 00004 " + separator + "\r\n";
    ASSERT_EQ(text.rfind(first, 0), 0u) << text;
    const std::size_t secondAt = text.find(second);
    ASSERT_NE(secondAt, std::string::npos) << text;
    EXPECT_EQ(text.find("---------", first.size()), secondAt);
    EXPECT_NE(text.find("[Ethernet type]           0800\r\n"), std::string::npos);
    EXPECT_NE(text.find("[IP Version]              4\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Source port]             1001\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Source port]             1003\r\n", secondAt), std::string::npos);
    EXPECT_NE(text.find("[Protocol]                UDP\r\n"), std::string::npos);
    EXPECT_EQ(text.find("[Protocol]                TCP"), std::string::npos);
}

TEST_F(PacketSaverTest, NumbersTheStoreDoesNotCoverAreSkipped) {
    const auto a = TcpOfLength(44, 0x11);
    Record(a);
    const fs::path path = dir / "skip.pd";
    const SaveOutcome outcome =
        SavePackets(store, {0, 1, 2, -5, 655352}, SaveForm::BinaryFull, path.string(), true);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(outcome.PacketsWritten, 1);
    EXPECT_EQ(ReadFile(path), Text(a));
}

TEST_F(PacketSaverTest, AFileThatCannotBeMadeOrReplacedIsAFailure) {
    Record(TcpOfLength(40, 0));
    const SaveOutcome missingDir = SavePackets(store, {1}, SaveForm::BinaryFull,
                                               (dir / "no-such-dir" / "x.pd").string(), false);
    EXPECT_EQ(missingDir.Result, SaveOutcome::Status::WriteFailed);
    EXPECT_EQ(missingDir.Error, ENOENT);
    EXPECT_EQ(missingDir.PacketsWritten, 0);

    // A directory in the chosen name's place cannot be deleted as a file.
    fs::create_directories(dir / "taken.pd" / "inside");
    const SaveOutcome taken =
        SavePackets(store, {1}, SaveForm::BinaryFull, (dir / "taken.pd").string(), true);
    EXPECT_EQ(taken.Result, SaveOutcome::Status::DeleteFailed);
    EXPECT_NE(taken.Error, 0);
    EXPECT_TRUE(fs::is_directory(dir / "taken.pd" / "inside"));
}

TEST_F(PacketSaverTest, SavingWhileTheWorkerRecordsKeepsTheListedPacketsWhole) {
    std::string expected;
    std::vector<std::int32_t> numbers;
    for (int i = 1; i <= 200; ++i) {
        const auto datagram =
            TcpOfLength(40 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        Record(datagram);
        numbers.push_back(i);
        expected += Text(datagram);
    }
    // The worker goes on appending, which may move nothing the saver reads.
    std::thread worker([this] {
        const auto datagram = TcpOfLength(100, 0xEE);
        for (int i = 0; i < 20000; ++i)
            RecordDatagram(store, datagram);
    });
    const fs::path path = dir / "live.pd";
    SaveOutcome outcome;
    for (int round = 0; round < 20; ++round)
        outcome = SavePackets(store, numbers, SaveForm::BinaryFull, path.string(), false);
    worker.join();
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(ReadFile(path), expected);
}

// A file system of 64 KiB takes 43 datagrams of 1500 bytes and part of the 44th.
TEST_F(PacketSaverTest, AFullDiskEndsTheSaveWithTheEarlierPacketsWholeInTheFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path mountPoint = dir / "small";
    fs::create_directory(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted = mountPoint;

    std::vector<std::int32_t> numbers;
    std::string all;
    for (int i = 1; i <= 60; ++i) {
        const auto datagram = TcpOfLength(1500, static_cast<std::uint8_t>(i));
        Record(datagram);
        numbers.push_back(i);
        all += Text(datagram);
    }
    for (const bool diskFlush : {true, false}) {
        SCOPED_TRACE(diskFlush ? "flushing" : "nodiskflush");
        const fs::path path = mountPoint / "full.pd";
        const SaveOutcome outcome =
            SavePackets(store, numbers, SaveForm::BinaryFull, path.string(), diskFlush);
        EXPECT_EQ(outcome.Result, SaveOutcome::Status::WriteFailed);
        EXPECT_EQ(outcome.Error, ENOSPC);
        EXPECT_GT(outcome.PacketsWritten, 30);
        EXPECT_LT(outcome.PacketsWritten, 60);
        const std::string saved = ReadFile(path);
        EXPECT_EQ(saved.size(), static_cast<std::size_t>(outcome.PacketsWritten) * 1500u);
        EXPECT_EQ(saved, all.substr(0, saved.size()));
    }
}

}  // namespace
}  // namespace quillon
