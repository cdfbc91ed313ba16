#pragma once
// Texts of the packet detail views that do not depend on drawing: the packet information rows and
// the lines of the ASCII View.

#include <string>
#include <utility>
#include <vector>

#include "core/store/TPacketRecord.h"
#include "core/util/ByteView.h"

namespace quillon {

// ("Data Name", "Description") rows for a stored packet and its bytes: seven rows for ICMP, nine
// (with the two ports) for any other protocol. An IPv6 packet adds its traffic class, flow label,
// hop limit and next-header chain after the addresses. A header byte beyond `bytes` reads as 0.
std::vector<std::pair<std::string, std::string>> PacketInfoRows(const TPacketRecord& record,
                                                                ByteView bytes);

// First byte of the stored packet's data section (DataStartOffset for IPv4, Ipv6DataStartOffset
// for IPv6); it may lie at or beyond the end of `bytes`.
std::size_t PacketDataStart(const TPacketRecord& record, ByteView bytes);

// The lines of `data` as the ASCII View shows them: the text ends at its first zero byte, and a
// line ends at CR, LF or CR LF (once). A final line end starts no further line. Bytes unchanged.
std::vector<std::string> AsciiViewLines(ByteView data);

}  // namespace quillon
