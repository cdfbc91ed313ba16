// Following one stream: the limits, the gaps at the end, and the command's text and errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "StreamCases.h"
#include "TsharkFollow.h"
#include "core/streams/FollowStream.h"

namespace quillon {
namespace {

using namespace streamtests;

// Each test gets a directory in the temp directory named by the process id; TearDown removes it
// whole, so every file made by Written goes with the test.
class FollowFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quillon-followtest-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // A failed write only marks the test failed and still returns the path, so the follow that
    // comes next reports its own error as well.
    std::string Written(const Capture& capture, const std::string& name = "made.pcap") {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(capture.Write(path));
        return path;
    }
    // The error text goes with the failed expectation; the stream is returned whatever the call
    // left in it.
    FollowedStream Follow(const std::string& path, StreamKind kind, std::int64_t number,
                          StreamLimits limits = {}) {
        FollowedStream stream;
        std::string error;
        EXPECT_TRUE(FollowStreamInFile(path, kind, number, limits, stream, error)) << error;
        return stream;
    }
    std::filesystem::path dir_;
};

// The 4-byte "lost" segment moves the client's next number but is never captured, and no ACK gives
// the gap up, so "tail" stays held behind it. Five packets are counted: the three of the
// handshake, "head" and "tail". The middle one of the three chunks is marked AfterEnd.
TEST_F(FollowFile, SegmentsHeldPastAGapAtTheEndComeAfterTheGapText) {
    Capture capture;
    Connection c(capture, Client, Server);
    c.Open();
    c.Send(0, "head");
    c.Send(0, "lost", 0, true, false);
    c.Send(0, "tail");
    const FollowedStream stream = Follow(Written(capture), StreamKind::Tcp, 0);
    EXPECT_EQ(SidesOf(stream, true).first, "head[4 bytes missing]tail");
    ASSERT_EQ(stream.Chunks.size(), 3u);
    EXPECT_TRUE(stream.Chunks[1].AfterEnd);
    EXPECT_EQ(stream.Packets.size(), 5u);
}

// 100 KiB of 'a' arrive in order; the 3-byte "gap" segment is missing, so the following 100 KiB of
// 'b' can only be held. With both limits at 64 KiB, 64 KiB is kept; the 36 KiB of 'a' beyond it
// and all 100 KiB of 'b' are counted over the limit.
TEST_F(FollowFile, BytesBeyondTheLimitsAreCountedNotKept) {
    Capture capture;
    Connection c(capture, Client, Server);
    c.Open();
    // 100 KiB in order, then 100 KiB held behind a gap that never fills.
    for (int i = 0; i < 100; ++i)
        c.Send(0, Filled('a', 1024));
    c.Send(0, "gap", 0, true, false);
    for (int i = 0; i < 100; ++i)
        c.Send(0, Filled('b', 1024));
    StreamLimits limits;
    limits.StreamBytes = 64 * 1024;
    limits.TotalBytes = 64 * 1024;
    const FollowedStream stream = Follow(Written(capture), StreamKind::Tcp, 0, limits);
    EXPECT_EQ(stream.Bytes[0], 64u * 1024);
    // 36 KiB in order over the stream limit and every held byte beyond 64 KiB: neither is kept.
    EXPECT_EQ(stream.BytesOverLimit, 36u * 1024 + 100u * 1024);
    // Another file name, so this follow reads its own copy; with the default limits both 100 KiB
    // runs land in Bytes[0] and nothing is over.
    const FollowedStream whole = Follow(Written(capture, "again.pcap"), StreamKind::Tcp, 0);
    EXPECT_EQ(whole.Bytes[0], 200u * 1024);
    EXPECT_EQ(whole.BytesOverLimit, 0u);
}

// The IPv6 ends print as [2001:db8::N]:port. "hi" is printed as 6869, and "yo" from node 1 as 796f
// behind a tab.
TEST_F(FollowFile, TheCommandPrintsHexLinesAndTheSecondEndIndented) {
    Capture capture;
    Connection c(capture, End{1, 40000, true}, End{2, 80, true});
    c.Open();
    c.Send(0, "hi");
    c.Send(1, "yo");
    const std::string path = Written(capture);
    // Temporary files take the command's output and errors, so the test can rewind them and read
    // them back.
    std::FILE* out = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    ASSERT_EQ(FollowCommand({"tcp,0", path}, out, errors), 0);
    std::rewind(out);
    char buffer[1024] = {};
    // The buffer starts zeroed and at most 1023 bytes are read, so it always ends in a NUL.
    std::fread(buffer, 1, sizeof buffer - 1, out);
    EXPECT_NE(std::string(buffer).find("Node 0: [2001:db8::1]:40000\nNode 1: [2001:db8::2]:80\n"
                                       "6869\n\t796f\n===="),
              std::string::npos)
        << buffer;
    std::fclose(out);
    std::fclose(errors);
}

// Result 1 for a stream past the count or a file that cannot be read; result 2 for usage errors:
// an unknown kind, a negative number or a missing path.
TEST_F(FollowFile, TheCommandFailsWithAReasonOnStderr) {
    Capture capture;
    // One UDP datagram makes udp stream 0 and no tcp stream, so both "tcp,0" and "udp,1" are past
    // the count.
    capture.Udp(End{1, 1}, End{2, 2}, Bytes("x"));
    const std::string path = Written(capture);
    struct Case {
        std::vector<std::string> Arguments;
        int Result;
        std::string Error;
    };
    const std::vector<Case> cases = {
        {{"tcp,0", path}, 1, "no tcp stream 0 (the file has 0)"},
        {{"udp,1", path}, 1, "no udp stream 1 (the file has 1)"},
        {{"sctp,0", path}, 2, "usage: quillon --follow"},
        {{"tcp,-1", path}, 2, "usage: quillon --follow"},
        {{"tcp,0"}, 2, "usage: quillon --follow"},
        {{"tcp,0", (dir_ / "none.pcap").string()}, 1, "none.pcap: No such file or directory"},
        {{"tcp,0", "/etc/hostname"}, 1, "/etc/hostname: "},
    };
    for (const Case& test : cases) {
        std::FILE* out = std::tmpfile();
        std::FILE* errors = std::tmpfile();
        EXPECT_EQ(FollowCommand(test.Arguments, out, errors), test.Result) << test.Error;
        std::rewind(errors);
        char buffer[512] = {};
        std::fread(buffer, 1, sizeof buffer - 1, errors);
        EXPECT_NE(std::string(buffer).find(test.Error), std::string::npos) << buffer;
        // A failing command writes nothing to its output.
        EXPECT_EQ(std::ftell(out), 0) << test.Error;
        std::fclose(out);
        std::fclose(errors);
    }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// "8" and "512" are taken as 8 MiB and 512 MiB. "0" becomes 64 KiB and "999999999" becomes 16 GiB,
// so values outside the range are held to its ends. Empty text, a sign, an exponent, a unit or
// letters keep the default.
TEST(StreamLimitsText, WholeMegabytesAreTakenWithinBoundsAndAnythingElseKeepsTheDefault) {
    const StreamLimits defaults;
    struct Case {
        std::string Stream, Total;
        std::uint64_t StreamBytes, TotalBytes;
    };
    const std::vector<Case> cases = {
        {"", "", defaults.StreamBytes, defaults.TotalBytes},
        {"8", "512", 8ull << 20, 512ull << 20},
        {"0", "999999999", 64ull << 10, 16ull << 30},
        {"-5", "1e3", defaults.StreamBytes, defaults.TotalBytes},
        {"12 MB", "x", defaults.StreamBytes, defaults.TotalBytes},
    };
    for (const Case& test : cases) {
        const StreamLimits limits = StreamLimitsFromText(test.Stream, test.Total);
        EXPECT_EQ(limits.StreamBytes, test.StreamBytes) << test.Stream;
        EXPECT_EQ(limits.TotalBytes, test.TotalBytes) << test.Total;
    }
}

}  // namespace
}  // namespace quillon
