/*
 * Drives CaptureFileWriter directly: Open creates or replaces the output file, Add queues packets,
 * and Commit writes them and reports, through a callback, each length that now counts. Packets are
 * written as datagrams back to back, as their data sections only, or as ASCII dump blocks. The
 * fixture's Add decodes each datagram's IP header and ports and keeps the header in a deque that
 * the queued packet points into. Later tests cover flush windows, where written packets count only
 * on a final commit, and failures: a deleted file reported as ENOENT, and a write cut short by a
 * file size limit, after which the writer takes nothing more.
 */
#include "core/files/CaptureFileWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/files/AsciiDump.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A UDP datagram of `total` bytes (20-byte IP header, 8-byte UDP header, payload `fill`).
Bytes Udp(std::uint16_t total, std::uint8_t fill) {
    // `total` must be at least 28, the bytes the header overwrites; the remaining total - 28 bytes
    // keep `fill`. The ports are those the ASCII test expects as 1025 and 53, and the checksums
    // stay zero.
    Bytes d(total, fill);
    const Bytes header = {0x45,
                          0,
                          static_cast<std::uint8_t>(total >> 8),
                          static_cast<std::uint8_t>(total),
                          0,
                          0,
                          0,
                          0,
                          64,
                          17,
                          0,
                          0,
                          198,
                          18,
                          0,
                          1,
                          198,
                          18,
                          0,
                          2,
                          0x04,
                          0x01,
                          0x00,
                          0x35,
                          0,
                          0,
                          0,
                          0};
    std::copy(header.begin(), header.end(), d.begin());
    return d;
}

class CaptureFileWriterTest : public testing::Test {
  protected:
    void SetUp() override { path_ = dir_ + "/out.pd"; }

    std::string FileBytes() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Adds `datagram` as the next packet.
    void Add(CaptureFileWriter& writer, const Bytes& datagram) {
        // A deque keeps earlier elements in place as it grows, so the pointers handed to the
        // writer stay valid while packets wait.
        headers_.push_back(DecodeIpHeader(ByteView(datagram.data(), datagram.size()), {}));
        CaptureFileWriter::Packet packet;
        packet.Datagram = ByteView(datagram.data(), datagram.size());
        packet.Header = &headers_.back();
        // Ports are read at offset 20, right after the IPv4 header without options.
        packet.Ports = DecodePorts(packet.Datagram, 20);
        packet.SourceText = &source_;
        packet.DestText = &dest_;
        packet.Time = 2.5;  // noon
        writer.Add(packet);
    }

    // Collects the lengths the writer reports as counted. `final` defaults to true, which closes
    // the flush window.
    std::vector<std::uint32_t> Commit(CaptureFileWriter& writer, bool flush, int* error,
                                      bool final = true) {
        std::vector<std::uint32_t> counted;
        *error =
            writer.Commit(flush, final, [&](std::uint32_t length) { counted.push_back(length); });
        return counted;
    }

    quillon::test::TempFolder temp_{"writer"};
    std::string dir_ = temp_.Path();
    std::string path_;
    std::deque<IpHeader> headers_;  // the writer keeps pointers to them until the commit
    AddressString source_{"198.18.0.1"};
    AddressString dest_{"198.18.0.2"};
};

TEST_F(CaptureFileWriterTest, OpenReplacesAnExistingFileWithAnEmptyOne) {
    // Old content is written first, so an empty file afterwards shows that Open truncated it.
    std::ofstream(path_) << "old content";
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::BinaryFull);
    ASSERT_EQ(opened.Status, CaptureFileWriter::OpenStatus::Opened);
    EXPECT_EQ(FileBytes(), "");
}

TEST_F(CaptureFileWriterTest, OpenReportsWhatFailed) {
    // A directory with something in it cannot be deleted as a file.
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    // The inner folder keeps the removal of the path from succeeding.
    ASSERT_EQ(mkdir((path_ + "/x").c_str(), 0700), 0);
    auto deleted = CaptureFileWriter::Open(path_, CaptureMode::BinaryFull);
    EXPECT_EQ(deleted.Status, CaptureFileWriter::OpenStatus::DeleteFailed);
    EXPECT_NE(deleted.Error, 0);
    EXPECT_EQ(deleted.Writer, nullptr);
    rmdir((path_ + "/x").c_str());
    rmdir(path_.c_str());

    // A missing parent folder makes creation fail with ENOENT.
    auto created = CaptureFileWriter::Open(dir_ + "/missing/out.pd", CaptureMode::BinaryFull);
    EXPECT_EQ(created.Status, CaptureFileWriter::OpenStatus::CreateFailed);
    EXPECT_EQ(created.Error, ENOENT);
}

TEST_F(CaptureFileWriterTest, FullFormIsTheDatagramsBackToBackCountedAfterTheWrite) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::BinaryFull);
    ASSERT_TRUE(opened.Writer);
    const Bytes a = Udp(40, 0x11), b = Udp(60, 0x22);
    Add(*opened.Writer, a);
    Add(*opened.Writer, b);
    EXPECT_EQ(FileBytes(), "");  // nothing is written before the commit
    int error = -1;
    // The lengths reach the callback in Add order, 40 then 60, and CommittedSize sums them to 100.
    EXPECT_EQ(Commit(*opened.Writer, true, &error), (std::vector<std::uint32_t>{40, 60}));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(FileBytes(), std::string(a.begin(), a.end()) + std::string(b.begin(), b.end()));
    EXPECT_EQ(opened.Writer->CommittedSize(), 100);
}

TEST_F(CaptureFileWriterTest, WithFlushingPacketsCountOnlyOnceTheFlushHasRun) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::BinaryFull);
    ASSERT_TRUE(opened.Writer);
    const Bytes a = Udp(40, 0x11), b = Udp(50, 0x22);
    int error = -1;
    Add(*opened.Writer, a);
    // Written, but the flush waits for more: nothing is reported yet.
    EXPECT_TRUE(Commit(*opened.Writer, true, &error, false).empty());
    // The 40 bytes are already in the file while CommittedSize still reads 0.
    EXPECT_EQ(FileBytes().size(), 40u);
    EXPECT_EQ(opened.Writer->CommittedSize(), 0);
    Add(*opened.Writer, b);
    // The final commit reports the held-back packet and the new one together: 40 + 50 = 90.
    EXPECT_EQ(Commit(*opened.Writer, true, &error, true), (std::vector<std::uint32_t>{40, 50}));
    EXPECT_EQ(opened.Writer->CommittedSize(), 90);
    // Without flushing a written packet counts at once.
    Add(*opened.Writer, a);
    // Even a non-final commit reports it here.
    EXPECT_EQ(Commit(*opened.Writer, false, &error, false), (std::vector<std::uint32_t>{40}));
}

TEST_F(CaptureFileWriterTest, DataFormKeepsOnlyDataSectionsButCountsWholeLengths) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::BinaryDataOnly);
    ASSERT_TRUE(opened.Writer);
    // 32 bytes in total leave 4 payload bytes; 28 leave none, since 20 + 8 bytes are headers.
    const Bytes a = Udp(32, 0x33), empty = Udp(28, 0x44);
    Add(*opened.Writer, a);
    Add(*opened.Writer, empty);
    int error = -1;
    EXPECT_EQ(Commit(*opened.Writer, false, &error), (std::vector<std::uint32_t>{32, 28}));
    // Only the four payload bytes reach the file, yet both whole lengths were counted.
    EXPECT_EQ(FileBytes(), std::string(4, '\x33'));
}

TEST_F(CaptureFileWriterTest, AsciiFormIsTheDumpBlockOfEachPacket) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::Ascii);
    ASSERT_TRUE(opened.Writer);
    const Bytes a = Udp(40, 0x55);
    Add(*opened.Writer, a);
    int error = -1;
    Commit(*opened.Writer, true, &error);

    DumpInputs in;
    in.Number = "1";
    in.Time = 2.5;
    in.IpVersion = 4;
    in.Protocol = 17;
    in.SourceIp = "198.18.0.1";
    in.DestIp = "198.18.0.2";
    in.SourcePort = 1025;
    in.DestPort = 53;
    in.Bytes = ByteView(a.data(), a.size());
    std::string expected;
    // The expected text comes from the dump code itself, fed what the writer should pass: block
    // number 1, the fixture's time and addresses, and the decoded ports.
    AppendAsciiDumpBlock(expected, in);
    EXPECT_EQ(FileBytes(), expected);
    EXPECT_NE(expected.find("--------- 00001 ---"), std::string::npos);
    EXPECT_NE(expected.find("[Time]                    12:00:00.000\r\n"), std::string::npos);
}

// The numbers of the dump's separator lines, in file order.
std::vector<std::int64_t> BlockNumbers(const std::string& dump) {
    // Putting CR LF in front lets the first separator, at the very start, match too; stoll stops
    // at the space after the digits.
    static const std::string separator = "\r\n--------- ";
    std::vector<std::int64_t> numbers;
    const std::string text = "\r\n" + dump;
    for (std::size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, at + 1)) {
        numbers.push_back(std::stoll(text.substr(at + separator.size(), 12)));
    }
    return numbers;
}

TEST_F(CaptureFileWriterTest, AsciiBlocksAreNumberedOneByOneAcrossFlushWindows) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::Ascii);
    ASSERT_TRUE(opened.Writer);
    CaptureFileWriter& writer = *opened.Writer;
    const Bytes datagram = Udp(1400, 0x66);
    // As the worker does: batches written when full, each pass of the loop ends in a commit, and
    // the flush waits for SyncBytes, so packets sit written but not yet counted.
    std::int64_t counted = 0;
    const auto count = [&](std::uint32_t) { ++counted; };
    // A 1400-byte datagram dumps to more than 4,200 characters of hex alone, so this many blocks
    // write over twice SyncBytes and cross at least two flush windows.
    const int packets = static_cast<int>(2 * CaptureFileWriter::SyncBytes / 4000);
    for (int i = 1; i <= packets; ++i) {
        Add(writer, datagram);
        // Commits when the batch is full or every 100 packets, but only the 100th closes a flush
        // window, so many commits leave packets written but not yet counted.
        if (writer.BatchFull() || i % 100 == 0) {
            ASSERT_EQ(writer.Commit(true, i % 100 == 0, count), 0);
        }
    }
    // One last final commit counts whatever is still held back.
    ASSERT_EQ(writer.Commit(true, true, count), 0);
    EXPECT_EQ(counted, packets);

    const std::vector<std::int64_t> numbers = BlockNumbers(FileBytes());
    // One block per packet, numbered from 1 without gaps, even where a window closed.
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(packets));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], static_cast<std::int64_t>(i + 1)) << "block " << i + 1;
    }
}

// One way of deleting the output: with or without disk flushing, the file alone or together with
// its folder. Name becomes the suffix of the test name.
struct DeletionCase {
    const char* Name;
    bool DiskFlush;
    bool WithFolder;  // the folder goes too
};

class CaptureFileWriterDeletion : public CaptureFileWriterTest,
                                  public testing::WithParamInterface<DeletionCase> {};

TEST_P(CaptureFileWriterDeletion, ADeletedFileFailsTheNextCommitWithEnoent) {
    const DeletionCase& c = GetParam();
    // The file lives in a subfolder so that the folder can be removed as well.
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    path_ = dir_ + "/sub/out.pd";
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::BinaryFull);
    ASSERT_TRUE(opened.Writer);
    CaptureFileWriter& writer = *opened.Writer;
    int error = -1;
    Add(writer, Udp(40, 0x11));
    // A first commit shows the writer works before the file goes.
    EXPECT_EQ(Commit(writer, c.DiskFlush, &error).size(), 1u);
    ASSERT_EQ(error, 0);

    // The writer keeps its descriptor, so later writes still land in the unlinked file.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    if (c.WithFolder) {
        ASSERT_EQ(rmdir((dir_ + "/sub").c_str()), 0);
    }
    // Writes into the nameless file would succeed; the commit must not count them.
    Add(writer, Udp(40, 0x22));
    EXPECT_TRUE(Commit(writer, c.DiskFlush, &error, false).empty());
    // The commit returns ENOENT, counts nothing and leaves the writer failed.
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(writer.Failed());
    // Nothing waits to be written: the check alone finds the file gone.
    auto quiet = CaptureFileWriter::Open(dir_ + "/quiet.pd", CaptureMode::Ascii);
    ASSERT_TRUE(quiet.Writer);
    // Removed before anything was added, so only the commit's own check can notice.
    ASSERT_EQ(unlink((dir_ + "/quiet.pd").c_str()), 0);
    // Even a final commit with nothing pending returns ENOENT.
    EXPECT_EQ(quiet.Writer->Commit(c.DiskFlush, true, [](std::uint32_t) {}), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Deleted, CaptureFileWriterDeletion,
                         testing::Values(DeletionCase{"FileFlushed", true, false},
                                         DeletionCase{"FileNoDiskFlush", false, false},
                                         DeletionCase{"FolderFlushed", true, true},
                                         DeletionCase{"FolderNoDiskFlush", false, true}),
                         [](const testing::TestParamInfo<DeletionCase>& info) {
                             // Names each instance after its case, such as FolderFlushed.
                             return info.param.Name;
                         });

// Limits the size of files this process writes, as a full disk would, and puts the limit back.
class FileSizeLimit {
  public:
    // Saves the current limits first so that the destructor can restore them; only the soft limit
    // is lowered.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit and then the signal disposition, undoing the constructor in reverse
    // order.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

class CaptureFileWriterFailure : public CaptureFileWriterTest,
                                 public testing::WithParamInterface<bool> {};

TEST_P(CaptureFileWriterFailure, AFailedWriteKeepsExactlyTheCompletePacketsAndStops) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::BinaryFull);
    ASSERT_TRUE(opened.Writer);
    CaptureFileWriter& writer = *opened.Writer;
    const Bytes a = Udp(40, 0x11), b = Udp(40, 0x22), c = Udp(40, 0x33), d = Udp(40, 0x44);
    int error = -1;
    Add(writer, a);
    // The first packet is counted before the limit is set, so the file already holds 40 bytes.
    Commit(writer, true, &error);
    ASSERT_EQ(error, 0);
    {
        // b ends at byte 80 and fits; c would end at 120, so only its first 20 bytes can be
        // written before the write fails.
        FileSizeLimit limit(100);  // room for 2.5 packets
        Add(writer, b);
        Add(writer, c);
        // Only b counts, whether or not the commit flushes, which is this suite's parameter.
        EXPECT_EQ(Commit(writer, GetParam(), &error, false), (std::vector<std::uint32_t>{40}));
        EXPECT_EQ(error, EFBIG);
        EXPECT_TRUE(writer.Failed());
        // Nothing more is taken once a write failed.
        Add(writer, d);
        // After a failure, Add drops packets instead of queueing them.
        EXPECT_EQ(writer.PendingPackets(), 0u);
        EXPECT_TRUE(Commit(writer, false, &error).empty());
    }
    // The half-written third packet was cut off: the file holds the two counted packets.
    EXPECT_EQ(FileBytes(), std::string(a.begin(), a.end()) + std::string(b.begin(), b.end()));
    // CommittedSize agrees with the file: 40 + 40.
    EXPECT_EQ(writer.CommittedSize(), 80);
}

// Runs the failure test with disk flushing both off and on.
INSTANTIATE_TEST_SUITE_P(DiskFlush, CaptureFileWriterFailure, testing::Bool());

}  // namespace
}  // namespace quillon
