/*
 * Follows each TCP connection across packets given in capture order, marking each packet with
 * notes and building up that connection's health. Add grows the per-stream vectors on demand and
 * resets an entry on a stream's first packet. It then tests the segment against the sender's state
 * (next sequence, last ACK, window) and the peer's state. Some tests read bits set by earlier
 * ones: keep-alive and window update rule out a duplicate ACK, and keep-alive and probe rule out
 * retransmission. The sender's state moves on only after all tests, so each test sees the state
 * from before this packet.
 */
#include "core/streams/TcpHealth.h"

namespace quillon {

namespace {

// The segment after `b` in sequence space: wraps at 2^32.
bool After(std::uint32_t a, std::uint32_t b) {
    // The signed difference handles wrap: a = 5, b = 0xFFFFFFFF gives 6 > 0, so 5 comes after.
    // Equal values give false.
    return static_cast<std::int32_t>(a - b) > 0;
}

// A segment sent again soon after duplicate ACKs asked for it counts as fast.
constexpr std::int64_t FastRetransmissionUs = 20'000;
// Without a handshake to measure, a segment below the highest sent counts as out of order
// within this time of it.
constexpr std::int64_t DefaultOutOfOrderUs = 3'000;

}  // namespace

TcpPacketNotes TcpHealth::Add(std::uint64_t packet, std::int64_t timeUs,
                              const TransportSegment& segment, const StreamPlace& place) {
    TcpPacketNotes notes;
    notes.Stream = place.Number;
    // Stream numbers index both vectors directly, so the vectors grow to the highest number seen
    // plus one.
    const std::size_t index = static_cast<std::size_t>(place.Number);
    if (index >= states_.size()) {
        states_.resize(index + 1);
        health_.resize(index + 1);
    }
    State& state = states_[index];
    TcpConnectionHealth& health = health_[index];
    // The stream's first packet clears any old state, and its sender becomes Ends[0].
    if (place.First) {
        state = State{};
        health = TcpConnectionHealth{};
        health.Stream = place.Number;
        health.Ends = {StreamEnd{segment.Source, segment.SourcePort},
                       StreamEnd{segment.Destination, segment.DestPort}};
        health.FirstUs = timeUs;
    }
    const int s = place.Side;
    Side& mine = state.Sides[s];
    Side& peer = state.Sides[1 - s];
    const std::uint8_t flags = segment.Flags;
    const bool syn = flags & TcpSyn, fin = flags & TcpFin, rst = flags & TcpRst,
               ack = flags & TcpAck;
    const bool control = syn || fin || rst;
    const std::uint32_t seq = segment.Seq;
    const std::uint32_t length = segment.PayloadLength;
    ++health.Packets;
    health.Bytes[s] += length;
    health.LastUs = timeUs;

    // The handshake: SYN, SYN+ACK, and the ACK that follows from the SYN's end.
    if (syn) {
        mine.SentSyn = true;
        mine.SynScale = segment.WindowScale;
        // Only the first SYN without ACK sets the start time, so a resent SYN does not shorten the
        // handshake time.
        if (!ack && state.SynUs < 0) {
            state.SynUs = timeUs;
            state.SynSide = s;
        }
        if (ack)
            state.SynAckSeen = true;
    } else if (ack && state.SynUs >= 0 && state.SynAckSeen && s == state.SynSide &&
               state.InitialRttUs < 0) {
        state.InitialRttUs = static_cast<double>(timeUs - state.SynUs);
        health.HandshakeRttMs = state.InitialRttUs / 1000.0;
    }
    // The window is scaled only when both SYNs carried the option, and never on a SYN itself:
    // Window 1024 with shift 7 gives 131072.
    const bool scaled = mine.SynScale >= 0 && peer.SynScale >= 0;
    const std::uint32_t window = syn || !scaled
                                     ? segment.Window
                                     : static_cast<std::uint32_t>(segment.Window) << mine.SynScale;

    std::uint32_t& found = notes.Notes;
    // A one-byte segment at the next sequence, sent while the peer advertises window 0, probes
    // that window.
    if (length == 1 && mine.NextSet && seq == mine.NextSeq && peer.WindowSet && peer.Window == 0)
        found |= TcpNoteZeroWindowProbe;
    if (segment.Window == 0 && !control)
        found |= TcpNoteZeroWindow;
    // A segment starting beyond the next expected byte means the bytes between were never
    // captured.
    if (mine.NextSet && After(seq, mine.NextSeq) && !rst)
        found |= TcpNotePreviousSegmentLost;
    // A keep-alive sits one byte below the next sequence and carries at most one byte.
    if (length <= 1 && !control && mine.NextSet && seq == mine.NextSeq - 1)
        found |= TcpNoteKeepAlive;
    const bool sameAck = ack && mine.AckSet && segment.Ack == mine.LastAck;
    const bool atNext = mine.NextSet && seq == mine.NextSeq;
    if (length == 0 && !control && mine.WindowSet && window != mine.Window && atNext && sameAck)
        found |= TcpNoteWindowUpdate;
    // The sum wraps like sequence space: a peer LastAck of 1000 with Window 500 is filled by seq
    // 1400 with 100 bytes.
    if (length > 0 && !control && peer.WindowSet && peer.AckSet &&
        seq + length == peer.LastAck + peer.Window)
        found |= TcpNoteWindowFull;
    // DupAcks counts repeats since the ACK value last changed, so the third repeat reads "#3".
    // DupAckOf is the packet that first carried that ACK.
    if (length == 0 && !control && mine.WindowSet && window != 0 && window == mine.Window &&
        atNext && sameAck && !(found & (TcpNoteKeepAlive | TcpNoteWindowUpdate))) {
        found |= TcpNoteDuplicateAck;
        ++mine.DupAcks;
        mine.LastDupAckUs = timeUs;
        notes.DupAckOf = mine.LastAckPacket;
        notes.DupAckCount = mine.DupAcks;
        ++health.DuplicateAcks;
    }
    // The peer acknowledging beyond anything it was seen to send means some of its segments were
    // not captured.
    if (ack && !syn && peer.NextSet && After(segment.Ack, peer.NextSeq))
        found |= TcpNoteAckedUnseen;
    // SYN and FIN each take one sequence number.
    const std::uint32_t end = seq + length + (syn ? 1 : 0) + (fin ? 1 : 0);
    // Any segment that starts below the sender's next sequence is sent again, unless it was marked
    // as a keep-alive or probe.
    const bool again = (length > 0 || syn || fin) && mine.NextSet && After(mine.NextSeq, seq) &&
                       !(found & (TcpNoteKeepAlive | TcpNoteZeroWindowProbe));
    if (again) {
        const double orderUs =
            state.InitialRttUs >= 0 ? state.InitialRttUs : double(DefaultOutOfOrderUs);
        // This needs at least two repeats (three identical ACKs) asking for exactly this seq, the
        // last within 20 ms.
        if (peer.DupAcks >= 2 && peer.LastAck == seq &&
            timeUs - peer.LastDupAckUs < FastRetransmissionUs) {
            found |= TcpNoteFastRetransmission | TcpNoteRetransmission;
        } else if (static_cast<double>(timeUs - mine.NextSeqUs) < orderUs && end != mine.NextSeq) {
            found |= TcpNoteOutOfOrder;
        } else {
            found |= TcpNoteRetransmission;
            // A retransmission is spurious when the peer had already acknowledged all of its
            // bytes.
            if (length > 0 && peer.AckSet && !After(seq + length, peer.LastAck))
                found |= TcpNoteSpuriousRetransmission;
        }
        // A segment sent again tells nothing of the round trip (Karn).
        mine.Timing = false;
    }
    if (rst) {
        found |= TcpNoteReset;
        ++health.Resets;
    }
    if (found & TcpNoteRetransmission)
        ++health.Retransmissions[s];
    if (found & TcpNoteOutOfOrder)
        ++health.OutOfOrder[s];
    if (found & TcpNoteZeroWindow)
        ++health.ZeroWindows;

    // The round trip from a data segment to the first ACK that covers it.
    if (ack && peer.Timing && !After(peer.TimedEnd, segment.Ack)) {
        const double sample = static_cast<double>(timeUs - peer.TimedUs) / 1000.0;
        health.SmoothedRttMs =
            health.SmoothedRttMs < 0 ? sample : health.SmoothedRttMs * 7.0 / 8.0 + sample / 8.0;
        peer.Timing = false;
    }
    // Only new data starts timing, and only one segment per end is timed at a time.
    if (length > 0 && !again && !mine.Timing) {
        mine.Timing = true;
        mine.TimedEnd = seq + length;
        mine.TimedUs = timeUs;
    }

    // NextSeq only moves forward, so older segments never pull it back.
    if (!mine.NextSet || After(end, mine.NextSeq)) {
        mine.NextSeq = end;
        mine.NextSeqUs = timeUs;
        mine.NextSet = true;
    }
    // A new ACK value resets the duplicate count and becomes what later repeats point to.
    if (ack && (!mine.AckSet || segment.Ack != mine.LastAck)) {
        mine.AckSet = true;
        mine.LastAck = segment.Ack;
        mine.LastAckPacket = packet;
        mine.DupAcks = 0;
    }
    mine.Window = window;
    mine.WindowSet = true;
    if (fin)
        mine.Fin = true;
    // Resets never decrease, so Reset is final. Closed needs a FIN from both ends, and otherwise
    // the ending stays as it was.
    if (health.Resets > 0)
        health.Ending = TcpEnding::Reset;
    else if (state.Sides[0].Fin && state.Sides[1].Fin)
        health.Ending = TcpEnding::Closed;
    return notes;
}

std::string TcpNotesText(const TcpPacketNotes& notes) {
    const std::uint32_t n = notes.Notes;
    std::string text;
    auto add = [&](const std::string& note) {
        if (!text.empty())
            text += ' ';
        text += '[' + note + ']';
    };
    // Fast retransmission always sets the plain bit too, so only the most specific of the three is
    // written.
    if (n & TcpNoteFastRetransmission)
        add("TCP Fast Retransmission");
    else if (n & TcpNoteSpuriousRetransmission)
        add("TCP Spurious Retransmission");
    else if (n & TcpNoteRetransmission)
        add("TCP Retransmission");
    if (n & TcpNoteOutOfOrder)
        add("TCP Out-Of-Order");
    if (n & TcpNotePreviousSegmentLost)
        add("TCP Previous segment not captured");
    if (n & TcpNoteDuplicateAck)
        add("TCP Dup ACK " + std::to_string(notes.DupAckOf) + "#" +
            std::to_string(notes.DupAckCount));
    if (n & TcpNoteZeroWindowProbe)
        add("TCP ZeroWindowProbe");
    if (n & TcpNoteZeroWindow)
        add("TCP ZeroWindow");
    if (n & TcpNoteWindowFull)
        add("TCP Window Full");
    if (n & TcpNoteWindowUpdate)
        add("TCP Window Update");
    if (n & TcpNoteKeepAlive)
        add("TCP Keep-Alive");
    if (n & TcpNoteAckedUnseen)
        add("TCP ACKed unseen segment");
    if (n & TcpNoteReset)
        add("TCP Reset");
    return text;
}

// Open and any unlisted value read as "open".
const char* TcpEndingText(TcpEnding ending) {
    switch (ending) {
        case TcpEnding::Closed:
            return "closed";
        case TcpEnding::Reset:
            return "reset";
        default:
            return "open";
    }
}

}  // namespace quillon
