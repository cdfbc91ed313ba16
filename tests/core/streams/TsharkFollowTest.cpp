// Every stream of the made capture files, put back together, is what tshark's follow gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "StreamCases.h"
#include "TsharkFollow.h"
#include "core/streams/FollowStream.h"

namespace quillon {
namespace {

using namespace streamtests;

// The test skips where tshark is absent. Each case is written as a pcap to a temporary directory,
// and then, for TCP and for UDP, every stream's side texts are compared with tshark's follow
// output.
TEST(TsharkFollow, EveryStreamOfTheMadeFilesHasTshark_sBytes) {
    if (!HaveTshark())
        GTEST_SKIP() << "tshark is not installed";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillon-follow-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const NamedCapture& made : StreamCases()) {
        const std::string path = (dir / (made.Name + ".pcap")).string();
        ASSERT_TRUE(made.Frames.Write(path)) << path;
        for (const StreamKind kind : {StreamKind::Tcp, StreamKind::Udp}) {
            const std::string name = kind == StreamKind::Tcp ? "tcp" : "udp";
            FollowedStream first;
            std::string error;
            // Following stream 0 first gives StreamCount, which sets how many streams tshark is
            // asked for in its single run.
            ASSERT_TRUE(FollowStreamInFile(path, kind, 0, StreamLimits{}, first, error)) << error;
            const auto theirs = TsharkStreams(path, name, first.StreamCount);
            // If the counts differ, tshark numbers the streams otherwise, so a per-number
            // comparison would pair unrelated streams.
            ASSERT_EQ(static_cast<long long>(theirs.size()), first.StreamCount)
                << made.Name << ": tshark numbers the " << name << " streams otherwise";
            for (long long n = 0; n < first.StreamCount; ++n) {
                FollowedStream ours;
                ASSERT_TRUE(FollowStreamInFile(path, kind, n, StreamLimits{}, ours, error));
                // SidesOf drops pieces that were given up only because the packets ended, since
                // tshark never prints them. `whole` keeps those pieces, and is used only to flag
                // such streams in the printed line.
                const SideTexts mine = SidesOf(ours);
                const SideTexts& tshark = theirs.at(n);
                EXPECT_EQ(mine.first, tshark.first) << made.Name << " " << name << " " << n;
                EXPECT_EQ(mine.second, tshark.second) << made.Name << " " << name << " " << n;
                const SideTexts whole = SidesOf(ours, true);
                std::printf("%-26s %s %lld  bytes %zu/%zu  tshark %zu/%zu  %s%s\n",
                            made.Name.c_str(), name.c_str(), n, mine.first.size(),
                            mine.second.size(), tshark.first.size(), tshark.second.size(),
                            mine == tshark ? "same" : "DIFFERENT",
                            whole != mine ? " (+ segments held past a gap at the end)" : "");
            }
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillon
