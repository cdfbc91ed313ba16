// Each connection's figures: round trips, what went wrong on each side, and how it ended.
#include <gtest/gtest.h>

#include "StreamCases.h"
#include "core/dissect/Dissect.h"
#include "core/streams/StreamAnalysis.h"
#include "core/streams/TcpNotesTree.h"

namespace quillon {
namespace {

using namespace streamtests;

// The analysis of the frames of `capture`, as a file's reader would give them.
StreamAnalysis Analysed(const Capture& capture) {
    // The reader is called again and again; each call hands out the next frame of `capture` and
    // returns false once every frame has been given, so `at` is state captured by reference and
    // shared across calls.
    std::size_t at = 0;
    return AnalyseStreams([&](std::uint64_t& packet, ByteView& datagram, std::int64_t& timeUs) {
        if (at == capture.Frames.size())
            return false;
        const Frame& frame = capture.Frames[at++];
        // Packet numbers start at 1 because `at` has already been incremented, so Frames[0]
        // becomes packet 1 and Frames.at(10) is packet 11, which is how the Notes lookups below
        // are keyed.
        packet = at;
        datagram = ByteView(frame.Bytes.data(), frame.Bytes.size());
        timeUs = frame.StampUs;
        return true;
    });
}

// Finds a made capture by name. The cases are built once, on the first call, and kept for the
// process, so the returned reference stays valid. An unknown name throws runtime_error carrying
// the name, which fails the calling test.
const Capture& Case(const std::string& name) {
    static const std::vector<NamedCapture> cases = StreamCases();
    for (const NamedCapture& made : cases) {
        if (made.Name == name)
            return made.Frames;
    }
    throw std::runtime_error(name);
}

TEST(TcpHealth, AConnectionsRoundTripsComeFromItsHandshakeAndItsData) {
    const StreamAnalysis analysis = Analysed(Case("clean-and-reused"));
    ASSERT_EQ(analysis.Connections.size(), 3u);
    const TcpConnectionHealth& first = analysis.Connections[0];
    // SYN, SYN+ACK and ACK 10 ms apart; each data segment answered 10 ms later.
    EXPECT_DOUBLE_EQ(first.HandshakeRttMs, 20.0);
    // The smoothed value is 10 because every data round trip in this case takes 10 ms, and a
    // smoothed average of identical samples stays at that sample.
    EXPECT_DOUBLE_EQ(first.SmoothedRttMs, 10.0);
    EXPECT_EQ(first.Ending, TcpEnding::Closed);
    // Bytes, Retransmissions and OutOfOrder are indexed by side, 0 or 1; 27 and 43 are this case's
    // payload totals for each side.
    EXPECT_EQ(first.Bytes[0], 27u);
    EXPECT_EQ(first.Bytes[1], 43u);
    EXPECT_EQ(analysis.Connections[1].Retransmissions[0], 1u);  // its SYN, sent twice
    // The third connection is never closed or reset, so its ending stays Open.
    EXPECT_EQ(analysis.Connections[2].Ending, TcpEnding::Open);
}

TEST(TcpHealth, TroubleIsCountedOnTheSideThatHadIt) {
    const StreamAnalysis analysis = Analysed(Case("zero-window-and-dup-acks"));
    ASSERT_EQ(analysis.Connections.size(), 1u);
    const TcpConnectionHealth& connection = analysis.Connections[0];
    // The one retransmission appears only on side 0, and side 1 stays at 0.
    EXPECT_EQ(connection.Retransmissions[0], 1u);
    EXPECT_EQ(connection.Retransmissions[1], 0u);
    EXPECT_EQ(connection.DuplicateAcks, 3u);
    EXPECT_EQ(connection.ZeroWindows, 2u);
    // A second case checks out-of-order segments the same way, on side 0 only.
    const StreamAnalysis reordered = Analysed(Case("reordered"));
    EXPECT_EQ(reordered.Connections[0].OutOfOrder[0], 1u);
    EXPECT_EQ(reordered.Connections[0].OutOfOrder[1], 0u);

    const StreamAnalysis reset = Analysed(Case("midstream-and-reset"));
    ASSERT_EQ(reset.Connections.size(), 2u);
    EXPECT_EQ(reset.Connections[0].Ending, TcpEnding::Open);
    // This connection is picked up midstream, so it has no handshake and HandshakeRttMs is -1
    // rather than 0.
    EXPECT_DOUBLE_EQ(reset.Connections[0].HandshakeRttMs, -1);
    EXPECT_EQ(reset.Connections[1].Ending, TcpEnding::Reset);
    EXPECT_EQ(reset.Connections[1].Resets, 1u);
    // Notes is keyed by packet number; packet 8 is the reset.
    EXPECT_EQ(TcpNotesText(reset.Notes.at(8)), "[TCP Reset]");
}

TEST(TcpHealth, NotesReadAsPacketToolsWriteThem) {
    struct Case {
        std::uint32_t Notes;
        std::string Text;
    };
    const std::vector<Case> cases = {
        {TcpNoteRetransmission, "[TCP Retransmission]"},
        {TcpNoteRetransmission | TcpNoteFastRetransmission, "[TCP Fast Retransmission]"},
        {TcpNoteRetransmission | TcpNoteSpuriousRetransmission, "[TCP Spurious Retransmission]"},
        {TcpNoteOutOfOrder, "[TCP Out-Of-Order]"},
        {TcpNoteZeroWindow | TcpNoteWindowFull, "[TCP ZeroWindow] [TCP Window Full]"},
        {TcpNoteKeepAlive, "[TCP Keep-Alive]"},
        {TcpNotePreviousSegmentLost, "[TCP Previous segment not captured]"},
        {0, ""},
    };
    for (const Case& test : cases) {
        // A note value is built from bits alone, so the text depends only on Notes.
        TcpPacketNotes notes;
        notes.Notes = test.Notes;
        EXPECT_EQ(TcpNotesText(notes), test.Text);
    }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(TcpHealth, TheNotesGoUnderTheTcpLayerOfThePacketsTree) {
    const Capture& capture = Case("zero-window-and-dup-acks");
    const StreamAnalysis analysis = Analysed(capture);
    const Frame& frame = capture.Frames.at(10);  // packet 11, the first duplicate ACK
    Dissection dissection = Dissect(ByteView(frame.Bytes.data(), frame.Bytes.size()));
    // Notes are added to a fresh dissection of this one datagram. The stream number 0 and
    // duplicate_ack_frame 5 checked below come from the analysis notes of packet 11.
    AddTcpNotesToTree(dissection.Layers, analysis.Notes.at(11));
    const Field* stream = FindField(dissection.Layers, "tcp.stream");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Number, 0u);
    const Field* of = FindField(dissection.Layers, "tcp.analysis.duplicate_ack_frame");
    ASSERT_NE(of, nullptr);
    EXPECT_EQ(of->Number, 5u);
    // A packet noted only as a duplicate ACK gets no retransmission field.
    EXPECT_EQ(FindField(dissection.Layers, "tcp.analysis.retransmission"), nullptr);
    // A datagram without a TCP layer is left as it is.
    std::vector<Field> none;
    AddTcpNotesToTree(none, analysis.Notes.at(11));
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace quillon
