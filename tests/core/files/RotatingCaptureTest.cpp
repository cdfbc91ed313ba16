// A pcap capture to a file that rotates its files: a new file by size or by time, the newest kept,
// every file a whole capture that libpcap reads, and a full disk that keeps every whole packet.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/files/CaptureFileWriter.h"
#include "core/files/FileRotation.h"
#include "tests/core/files/PcapFiles.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using capturefiles::FilesStartingWith;
using capturefiles::PcapRecord;
using capturefiles::ReadPcapRecords;

constexpr std::int64_t Start = 1700000000000000;  // the fake clock's first reading

// A UDP datagram of `size` bytes carrying `sequence` at its payload's start.
std::vector<std::uint8_t> Datagram(std::uint32_t sequence, std::size_t size) {
    // Byte 0 is 0x45: IPv4 with a 20-byte header. Bytes 2 and 3 hold the total length big-endian,
    // and byte 9 is protocol 17, UDP. The sequence sits big-endian at offset 28, after the IP and
    // UDP headers, so `size` must be at least 32. Sequence 258 is written as 00 00 01 02.
    std::vector<std::uint8_t> d(size, 0x5A);
    d[0] = 0x45;
    d[2] = static_cast<std::uint8_t>(size >> 8);
    d[3] = static_cast<std::uint8_t>(size);
    d[9] = 17;
    for (int i = 0; i < 4; ++i)
        d[28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
    return d;
}

// Reverses Datagram's encoding of the sequence. at() throws if a record holds fewer than 32 bytes.
std::uint32_t SequenceOf(const PcapRecord& record) {
    std::uint32_t sequence = 0;
    for (int i = 0; i < 4; ++i)
        sequence = sequence << 8 | static_cast<std::uint8_t>(record.Bytes.at(28 + i));
    return sequence;
}

class RotatingCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The status is shared, so the test can still read it after the writer is gone. NowUs
        // returns now_, so each test drives the clock itself.
        rotation_.Status = std::make_shared<RotationStatus>();
        rotation_.NowUs = [this] { return now_; };
    }
    void TearDown() override {
        // The writer is closed first, because a file still open on the tmpfs would make umount
        // fail as busy.
        writer_.reset();
        if (!mounted_.empty()) {
            EXPECT_EQ(umount(mounted_.c_str()), 0) << std::strerror(errno);
        }
    }

    void Open(const fs::path& path) {
        auto opened = CaptureFileWriter::Open(path.string(), CaptureMode::Pcap, rotation_);
        ASSERT_EQ(opened.Status, CaptureFileWriter::OpenStatus::Opened) << opened.Error;
        writer_ = std::move(opened.Writer);
    }

    // Adds packet `sequence` stamped now and commits as the worker does: at once when the batch
    // is full or a packet waits for a new file. The errno of a failed commit, 0 otherwise.
    int Add(std::uint32_t sequence, std::size_t size) {
        const std::vector<std::uint8_t> bytes = Datagram(sequence, size);
        CaptureFileWriter::Packet packet;
        packet.Datagram = ByteView(bytes.data(), bytes.size());
        packet.TimestampUs = now_;
        writer_->Add(packet);
        // A packet that does not fill the batch stays pending until a later Commit.
        return writer_->BatchFull() ? Commit(false) : 0;
    }
    int Commit(bool final) {
        // diskFlush_ goes to the writer unchanged, and counted_ grows by one for each packet the
        // writer reports.
        return writer_->Commit(diskFlush_, final, [this](std::uint32_t) { ++counted_; });
    }

    quillon::test::TempFolder temp_{"rotate"};
    fs::path dir_ = temp_.Path();
    fs::path mounted_;
    FileRotation rotation_;
    std::int64_t now_ = Start;
    bool diskFlush_ = false;
    std::unique_ptr<CaptureFileWriter> writer_;
    std::int64_t counted_ = 0;
};

TEST_F(RotatingCapture, ANewFileEveryMbKeepsTheNewestWholeAndInOrder) {
    rotation_.EveryMb = 1;
    rotation_.KeepFiles = 3;
    diskFlush_ = true;
    Open(dir_ / "cap.pcap");
    // 40,000 records of 116 bytes: 8,620 fill a file to 999,944 bytes, so there are five files.
    constexpr std::uint32_t Packets = 40000;
    constexpr std::uint32_t PerFile = 8620;
    // Each packet is 10 µs later than the one before. The first packet of a file that begins at
    // packet `first` is therefore stamped Start + 10 * first.
    for (std::uint32_t i = 0; i < Packets; ++i) {
        ASSERT_EQ(Add(i, 100), 0) << i;
        now_ += 10;
    }
    ASSERT_EQ(Commit(true), 0);
    EXPECT_EQ(counted_, Packets);
    writer_.reset();

    const std::vector<fs::path> files = FilesStartingWith(dir_, "cap");
    ASSERT_EQ(files.size(), 3u);
    // Five files with three kept removes files 1 and 2, so the oldest file left begins at packet 2
    // * 8620 = 17240.
    std::uint32_t next = 2 * PerFile;  // the first packet of the third file
    std::int64_t lastStamp = 0;
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].string());
        const std::uint32_t first = next;
        // The kept files are numbered 3, 4 and 5. Each name carries the stamp of its first packet.
        EXPECT_EQ(files[k],
                  fs::path(RotatedFileName((dir_ / "cap").string(),
                                           static_cast<std::int64_t>(k + 3), Start + 10 * first)));
        EXPECT_LE(fs::file_size(files[k]), 1000000u);
        std::string error;
        const std::vector<PcapRecord> records = ReadPcapRecords(files[k], &error);
        EXPECT_EQ(error, "");
        // The three kept files are the last three, so the first two hold 8620 records each. The
        // last holds 40000 - 4 * 8620 = 5520.
        EXPECT_EQ(records.size(), k + 1 < files.size() ? PerFile : Packets - 4 * PerFile);
        for (const PcapRecord& record : records) {
            ASSERT_EQ(SequenceOf(record), next);
            // Stamps never go back, even across the boundary between two files.
            ASSERT_GE(record.StampUs, lastStamp);
            lastStamp = record.StampUs;
            ++next;
        }
    }
    EXPECT_EQ(next, Packets) << "the newest packets are all there";
    EXPECT_EQ(rotation_.Status->CurrentFile(), files.back().string());
    EXPECT_EQ(rotation_.Status->Files(), 3);
}

TEST_F(RotatingCapture, ANewFileForThePacketThatComesMinutesAfterItsFileBegan) {
    rotation_.EveryMinutes = 1;
    Open(dir_ / "timed");
    // Seconds after the start at which a packet comes; 61 and 125 begin new files.
    const int seconds[] = {0, 30, 61, 90, 125};
    for (std::uint32_t i = 0; i < 5; ++i) {
        // A file is counted from its own first packet. 90 s is 29 s after the file begun at 61 s,
        // so it stays in that file. 125 s is 64 s after 61 s, so it starts a new one.
        now_ = Start + std::int64_t{seconds[i]} * 1000000;
        ASSERT_EQ(Add(i, 60), 0);
    }
    ASSERT_EQ(Commit(true), 0);
    writer_.reset();

    // The base has no .pcap ending, so the rotated names are the base followed by an underscore.
    const std::vector<fs::path> files = FilesStartingWith(dir_, "timed_");
    const std::int64_t begins[] = {Start, Start + 61000000, Start + 125000000};
    const std::vector<std::uint32_t> held[] = {{0, 1}, {2, 3}, {4}};
    ASSERT_EQ(files.size(), 3u) << "every file kept";
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(files[k].string(), RotatedFileName((dir_ / "timed").string(),
                                                     static_cast<std::int64_t>(k + 1), begins[k]));
        std::string error;
        std::vector<std::uint32_t> sequences;
        for (const PcapRecord& record : ReadPcapRecords(files[k], &error))
            sequences.push_back(SequenceOf(record));
        EXPECT_EQ(error, "");
        EXPECT_EQ(sequences, held[k]) << k;
    }
}

// A file system of 2 MiB fills in the third file of 1 MB.
TEST_F(RotatingCapture, AFullDiskFailsTheCaptureWithEveryWholePacketInItsFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path small = dir_ / "small";
    fs::create_directory(small);
    // 2 MiB is 2,097,152 bytes, room for two files of about 1,000,000 bytes and part of a third.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = small;
    rotation_.EveryMb = 1;
    // The disk must run out in the same way whether or not each commit flushes to disk.
    for (const bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "flushing" : "not flushing");
        // Files left by the previous round are removed, so each round starts on an empty tmpfs.
        for (const auto& entry : fs::directory_iterator(small))
            fs::remove(entry.path());
        diskFlush_ = flush;
        counted_ = 0;
        Open(small / "full.pcap");
        int error = 0;
        std::uint32_t added = 0;
        // Each record takes 1416 bytes, so 5000 records would need about 7 MB. The loop therefore
        // ends on an error, with a Commit every 100 packets.
        while (error == 0 && added < 5000) {
            error = Add(added++, 1400);
            if (error == 0 && added % 100 == 0)
                error = Commit(true);
        }
        if (error == 0)
            error = Commit(true);
        EXPECT_EQ(error, ENOSPC);
        EXPECT_TRUE(writer_->Failed());
        writer_.reset();

        const std::vector<fs::path> files = FilesStartingWith(small, "full_");
        // Two full files and a third, which was being written when the disk filled.
        ASSERT_EQ(files.size(), 3u);
        std::uint32_t next = 0;
        for (const fs::path& file : files) {
            std::string readError;
            for (const PcapRecord& record : ReadPcapRecords(file, &readError)) {
                ASSERT_EQ(SequenceOf(record), next);
                ASSERT_EQ(record.Bytes.size(), 1400u);
                ++next;
            }
            EXPECT_EQ(readError, "") << file;
        }
        EXPECT_EQ(next, counted_) << "the files hold exactly the packets counted";
        // A 1 MB file holds 706 records of 1416 bytes (24 + 706 * 1416 = 999,720), so two full
        // files already hold more than 1400.
        EXPECT_GT(counted_, 2 * 700);
    }
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Plant(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Two captures of one base begun in the same second: the second never touches the first's file.
TEST_F(RotatingCapture, ASecondCaptureInTheSameSecondLeavesTheFirstFileIntact) {
    // Ten minutes per file, so neither capture rotates within this test.
    rotation_.EveryMinutes = 10;
    Open(dir_ / "same.pcap");
    ASSERT_EQ(Add(1, 80), 0);
    ASSERT_EQ(Commit(true), 0);
    const std::string first = writer_->CurrentPath();
    writer_.reset();
    const std::string before = Contents(first);

    // 300,000 µs is 0.3 s, so the second capture's name would carry the same stamp as the first's.
    now_ += 300000;  // the same second
    Open(dir_ / "same.pcap");
    ASSERT_EQ(Add(2, 60), 0);
    ASSERT_EQ(Commit(true), 0);
    // The fourth argument, 2, gives a name that differs from the first capture's, which uses 1.
    EXPECT_EQ(writer_->CurrentPath(), RotatedFileName((dir_ / "same").string(), 1, Start, 2));
    writer_.reset();

    EXPECT_EQ(Contents(first), before);
    std::string error;
    const std::vector<PcapRecord> records = ReadPcapRecords(first, &error);
    ASSERT_EQ(records.size(), 1u) << error;
    EXPECT_EQ(SequenceOf(records[0]), 1u);
    EXPECT_EQ(FilesStartingWith(dir_, "same_").size(), 2u);
}

// Files of the same pattern that were there before the capture (an earlier capture's, one at the
// very name a rotation wants, a link to elsewhere) survive "keep the newest", untouched.
TEST_F(RotatingCapture, KeepingTheNewestDeletesOnlyTheCapturesOwnFiles) {
    rotation_.EveryMinutes = 1;
    rotation_.KeepFiles = 1;
    const std::string base = (dir_ / "kept").string();
    constexpr std::int64_t Minute = 60000000;
    // The earlier capture is an hour before Start, under number 1. The other two sit at the exact
    // names that the capture's second and third rotations would produce.
    const fs::path earlier = RotatedFileName(base, 1, Start - 60 * Minute);
    const fs::path atSecond = RotatedFileName(base, 2, Start + Minute);
    const fs::path atThird = RotatedFileName(base, 3, Start + 2 * Minute);
    const fs::path elsewhere = dir_ / "elsewhere";
    Plant(earlier, "an earlier capture");
    Plant(atSecond, "someone's file");
    Plant(elsewhere, "not to be written through a link");
    fs::create_symlink(elsewhere, atThird);

    Open(base + ".pcap");
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Each packet comes exactly one minute after the one before and begins a new file, so the
        // capture ends on file 4.
        now_ = Start + i * Minute;
        ASSERT_EQ(Add(i, 60), 0) << i;
    }
    ASSERT_EQ(Commit(true), 0);
    EXPECT_EQ(writer_->CurrentPath(), RotatedFileName(base, 4, Start + 3 * Minute));
    writer_.reset();

    EXPECT_EQ(Contents(earlier), "an earlier capture");
    EXPECT_EQ(Contents(atSecond), "someone's file");
    EXPECT_TRUE(fs::is_symlink(atThird));
    EXPECT_EQ(Contents(elsewhere), "not to be written through a link");
    // The capture's own first three files (the second and third under a suffix) are gone.
    const std::vector<fs::path> left = FilesStartingWith(dir_, "kept_");
    // Sorted by name, the planted files come first and then the capture's current file, which is
    // all that one kept file leaves.
    const std::vector<fs::path> expected = {earlier, atSecond, atThird,
                                            RotatedFileName(base, 4, Start + 3 * Minute)};
    EXPECT_EQ(left, expected);
    // Only the capture's own files are counted, and one is kept.
    EXPECT_EQ(rotation_.Status->Files(), 1);
}

TEST(RotatedFiles, NamesBeginWithThePathLessItsPcapEnding) {
    // Only a trailing ".pcap" on the file name is removed. ".pcapng" stays, and a file named only
    // ".pcap" stays even under a directory ending in ".pcap".
    EXPECT_EQ(RotationBase("/d/cap.pcap"), "/d/cap");
    EXPECT_EQ(RotationBase("/d/cap"), "/d/cap");
    EXPECT_EQ(RotationBase("/d/cap.pcapng"), "/d/cap.pcapng");
    EXPECT_EQ(RotationBase("/d.pcap/.pcap"), "/d.pcap/.pcap");
    EXPECT_EQ(RotationBase("cap.pcap"), "cap");
    // 14 November 2023 22:13:20 UTC, in the local zone.
    const std::time_t seconds = 1700000000;
    std::tm local{};
    // Names carry the stamp in local time, so the expected text is built the same way.
    localtime_r(&seconds, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // The number is padded to five digits, and a wider one is written in full. Start + 999999 µs
    // is still the same second, so it gets the same stamp.
    EXPECT_EQ(RotatedFileName("/d/cap", 1, Start), "/d/cap_00001_" + std::string(stamp) + ".pcap");
    EXPECT_EQ(RotatedFileName("/d/cap", 123456, Start + 999999),
              "/d/cap_123456_" + std::string(stamp) + ".pcap");
    // A suffix of 1 adds nothing to the name, while 12 adds "-12" before the ending.
    EXPECT_EQ(RotatedFileName("/d/cap", 7, Start, 1),
              "/d/cap_00007_" + std::string(stamp) + ".pcap");
    EXPECT_EQ(RotatedFileName("/d/cap", 7, Start, 12),
              "/d/cap_00007_" + std::string(stamp) + "-12.pcap");
}

}  // namespace
}  // namespace quillon
