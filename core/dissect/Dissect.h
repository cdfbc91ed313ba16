#pragma once
// The packet dissector: an IP datagram, as stored, decoded layer by layer into named fields.

#include "core/dissect/DissectContext.h"
#include "core/dissect/Field.h"
#include "core/util/ByteView.h"

namespace quillon {

// The layers of the IP datagram `datagram` (IPv4 or IPv6 by its version nibble) down to the
// application protocol, and its one-line summary. `context`, when given, carries the TCP
// sequence bases from packet to packet (packets in capture order); without it a SYN's sequence
// number reads as 0 and other segments' numbers read raw. Reads nothing beyond `datagram`.
Dissection Dissect(ByteView datagram, DissectContext* context = nullptr);

// The one-line summary of `datagram` alone (as Dissect gives it).
std::string InfoLine(ByteView datagram, DissectContext* context = nullptr);

// The server name of the ClientHello in the QUIC client Initial (version 1 or 2) that UDP
// payload `payload` starts with, as sent; empty when none decrypts or names a server.
std::string QuicInitialServerName(ByteView payload);

}  // namespace quillon
