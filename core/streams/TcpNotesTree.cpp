/*
 * Puts one packet's TCP analysis into its decoded field tree. It finds the first layer named "tcp"
 * and adds the stream index. If any note bit is set, it adds a "[SEQ/ACK analysis]" label holding
 * one field per set bit from a fixed table, plus the duplicate-ACK number and frame for that bit.
 * Every field added takes the TCP layer's offset with length 0, so each points at the layer
 * without covering any of its bytes.
 */
#include "core/streams/TcpNotesTree.h"

namespace quillon {

void AddTcpNotesToTree(std::vector<Field>& layers, const TcpPacketNotes& notes) {
    Field* tcp = nullptr;
    for (Field& layer : layers) {
        if (layer.Name == "tcp") {
            tcp = &layer;
            break;
        }
    }
    // Stream is -1 by default in TcpPacketNotes, so notes that no connection filled in add
    // nothing.
    if (tcp == nullptr || notes.Stream < 0)
        return;
    AddNumber(*tcp, "tcp.stream", "Stream index", static_cast<std::uint64_t>(notes.Stream),
              tcp->Offset, 0);
    if (notes.Notes == 0)
        return;
    Field& analysis = AddLabel(*tcp, "tcp.analysis", "[SEQ/ACK analysis]", tcp->Offset, 0);
    struct Named {
        std::uint32_t Bit;
        const char* Name;
        const char* Text;
    };
    // The table's order is the order the fields appear in. Unlike TcpNotesText, a fast
    // retransmission lists both its own field and the plain retransmission field.
    static const Named named[] = {
        {TcpNoteRetransmission, "tcp.analysis.retransmission",
         "This frame is a (suspected) retransmission"},
        {TcpNoteFastRetransmission, "tcp.analysis.fast_retransmission",
         "This frame is a (suspected) fast retransmission"},
        {TcpNoteSpuriousRetransmission, "tcp.analysis.spurious_retransmission",
         "This frame is a (suspected) spurious retransmission"},
        {TcpNoteOutOfOrder, "tcp.analysis.out_of_order",
         "This frame is a (suspected) out-of-order segment"},
        {TcpNotePreviousSegmentLost, "tcp.analysis.lost_segment",
         "Previous segment(s) not captured"},
        {TcpNoteZeroWindow, "tcp.analysis.zero_window", "TCP Zero Window segment"},
        {TcpNoteZeroWindowProbe, "tcp.analysis.zero_window_probe", "TCP Zero Window Probe"},
        {TcpNoteWindowFull, "tcp.analysis.window_full",
         "TCP window specified by the receiver is "
         "now completely full"},
        {TcpNoteWindowUpdate, "tcp.analysis.window_update", "TCP window update"},
        {TcpNoteKeepAlive, "tcp.analysis.keep_alive", "TCP keep-alive segment"},
        {TcpNoteAckedUnseen, "tcp.analysis.ack_lost_segment", "ACKed segment that wasn't captured"},
        {TcpNoteReset, "tcp.connection.rst", "Connection reset (RST)"},
    };
    for (const Named& note : named) {
        if (notes.Notes & note.Bit)
            AddText(analysis, note.Name, note.Text, "", tcp->Offset, 0).Text = note.Text;
    }
    // The duplicate ACK is kept out of the table because it adds two numbers rather than one text.
    if (notes.Notes & TcpNoteDuplicateAck) {
        AddNumber(analysis, "tcp.analysis.duplicate_ack_num", "Duplicate ACK #", notes.DupAckCount,
                  tcp->Offset, 0);
        AddNumber(analysis, "tcp.analysis.duplicate_ack_frame", "Duplicate to the ACK in frame",
                  notes.DupAckOf, tcp->Offset, 0);
    }
}

}  // namespace quillon
