#pragma once
// A packet's TCP notes and its stream number in its decoded tree, under the TCP layer, named as
// display filters name them ("tcp.stream", "tcp.analysis.retransmission" ...).

#include "core/dissect/Field.h"
#include "core/streams/TcpHealth.h"

namespace quillon {

// Adds "Stream index: N" and, when the packet has notes, a "[SEQ/ACK analysis]" heading with one
// field per note to the first layer named "tcp" of `layers`; nothing without one.
void AddTcpNotesToTree(std::vector<Field>& layers, const TcpPacketNotes& notes);

}  // namespace quillon
