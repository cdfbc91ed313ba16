// The packets marked retransmitted, duplicate ACK and zero window in each made capture file are
// the packets tshark marks so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "StreamCases.h"
#include "TsharkFollow.h"
#include "core/streams/StreamAnalysis.h"

namespace quillon {
namespace {

using namespace streamtests;

// Packet numbers grouped by kind of note, filled from either tshark or our analysis. Using
// std::set makes the comparisons ignore order and repeats.
struct Marked {
    std::set<std::uint64_t> Retransmissions, DuplicateAcks, ZeroWindows, OutOfOrder, Lost, Fast;
    std::set<std::string> DupAckTexts;  // "frame [TCP Dup ACK N#M]"
};

// tshark's expert messages for those three, per frame.
Marked TsharkMarked(const std::string& path) {
    Marked marked;
    // Each output line holds the frame number, the expert messages and the Info column. A phrase
    // is matched anywhere on the line.
    const auto [ok, text] =
        Output("tshark -n -r '" + path +
               "' -T fields -e frame.number -e _ws.expert.message -e _ws.col.Info 2>/dev/null");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // stoull reads the leading frame number and stops at the separator after it.
        const std::uint64_t frame = std::stoull(line);
        if (line.find("(suspected) retransmission") != std::string::npos)
            marked.Retransmissions.insert(frame);
        if (line.find("Duplicate ACK") != std::string::npos)
            marked.DuplicateAcks.insert(frame);
        if (line.find("TCP Zero Window segment") != std::string::npos)
            marked.ZeroWindows.insert(frame);
        if (line.find("out-of-order segment") != std::string::npos)
            marked.OutOfOrder.insert(frame);
        if (line.find("Previous segment(s) not captured") != std::string::npos)
            marked.Lost.insert(frame);
        if (line.find("fast retransmission") != std::string::npos)
            marked.Fast.insert(frame);
        // The Dup ACK label is cut from the Info text up to its closing bracket and prefixed with
        // the frame number, for example "11 [TCP Dup ACK 5#1]".
        const std::size_t dup = line.find("[TCP Dup ACK ");
        if (dup != std::string::npos)
            marked.DupAckTexts.insert(std::to_string(frame) + " " +
                                      line.substr(dup, line.find(']', dup) + 1 - dup));
    }
    return marked;
}

// Builds the same sets from our per-packet note bits. The Dup ACK entry uses the packet's whole
// notes text, so it equals tshark's label only when that text holds nothing else.
Marked OursMarked(const StreamAnalysis& analysis) {
    Marked marked;
    for (const auto& [packet, notes] : analysis.Notes) {
        if (notes.Notes & TcpNoteRetransmission)
            marked.Retransmissions.insert(packet);
        if (notes.Notes & TcpNoteDuplicateAck)
            marked.DuplicateAcks.insert(packet);
        if (notes.Notes & TcpNoteZeroWindow)
            marked.ZeroWindows.insert(packet);
        if (notes.Notes & TcpNoteOutOfOrder)
            marked.OutOfOrder.insert(packet);
        if (notes.Notes & TcpNotePreviousSegmentLost)
            marked.Lost.insert(packet);
        if (notes.Notes & TcpNoteFastRetransmission)
            marked.Fast.insert(packet);
        if (notes.Notes & TcpNoteDuplicateAck)
            marked.DupAckTexts.insert(std::to_string(packet) + " " + TcpNotesText(notes));
    }
    return marked;
}

// Each case is written as a pcap and read back through ReadCaptureFile, so our analysis sees the
// same file bytes as tshark. Every kind of mark is then compared, case by case.
TEST(TsharkHealth, TheNotesOfEveryPacketAreTshark_s) {
    if (!HaveTshark())
        GTEST_SKIP() << "tshark is not installed";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillon-health-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::printf("%-26s %-22s %-22s %-22s\n", "file", "retransmissions", "duplicate ACKs",
                "zero windows");
    for (const NamedCapture& made : StreamCases()) {
        const std::string path = (dir / (made.Name + ".pcap")).string();
        ASSERT_TRUE(made.Frames.Write(path));
        StreamAnalysis analysis;
        std::string error;
        // The callback only stores the analysis. The return value and `error` report a file that
        // could not be read.
        ASSERT_TRUE(ReadCaptureFile(
            path, [&](const DatagramReader& next) { analysis = AnalyseStreams(next); }, error))
            << error;
        const Marked ours = OursMarked(analysis);
        const Marked theirs = TsharkMarked(path);
        EXPECT_EQ(ours.Retransmissions, theirs.Retransmissions) << made.Name;
        EXPECT_EQ(ours.DuplicateAcks, theirs.DuplicateAcks) << made.Name;
        EXPECT_EQ(ours.ZeroWindows, theirs.ZeroWindows) << made.Name;
        EXPECT_EQ(ours.OutOfOrder, theirs.OutOfOrder) << made.Name;
        EXPECT_EQ(ours.Lost, theirs.Lost) << made.Name;
        EXPECT_EQ(ours.Fast, theirs.Fast) << made.Name;
        EXPECT_EQ(ours.DupAckTexts, theirs.DupAckTexts) << made.Name;
        // A summary row per case is printed for reading in the test log; the counts play no part
        // in passing or failing.
        std::printf("%-26s ours %zu tshark %-8zu ours %zu tshark %-8zu ours %zu tshark %zu\n",
                    made.Name.c_str(), ours.Retransmissions.size(), theirs.Retransmissions.size(),
                    ours.DuplicateAcks.size(), theirs.DuplicateAcks.size(), ours.ZeroWindows.size(),
                    theirs.ZeroWindows.size());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillon
