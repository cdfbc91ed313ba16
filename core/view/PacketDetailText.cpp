/*
 * Builds the detail texts for a stored packet: the label-value rows, the offset where its data
 * starts, and the ASCII View's lines. PacketInfoRows and PacketDataStart choose the IPv4 or the
 * IPv6 path through IsIpv6Record. The IPv6 path decodes the header again from the bytes, while
 * addresses, length, protocol and ports come from the record. AsciiViewLines splits an already
 * sliced data section.
 */
#include "core/view/PacketDetailText.h"

#include <cstdint>

#include <cstdio>

#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/datagram/Ipv6Header.h"
#include "core/util/Format.h"
#include "core/view/RecordAddresses.h"

namespace quillon {

namespace {

// The width comes from `digits` and is zero-padded: a flow label of 0xABC with 5 gives "0x00ABC".
// A wider value is not cut.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The headers after the fixed one, by name (or number), in order.
std::string ChainText(const Ipv6Header& header) {
    // A type NextHeaderName has no name for shows as its decimal number. With an empty chain, a
    // walk note makes the text start with a space, as in " (cut short)".
    std::string text;
    for (std::size_t i = 0; i < header.ChainLength; ++i) {
        const std::uint8_t type = header.Chain[i].Type;
        const char* name = NextHeaderName(type);
        if (!text.empty())
            text += ", ";
        text += name != nullptr ? std::string(name) : std::to_string(type);
    }
    switch (header.WalkEnd) {
        case Ipv6WalkEnd::Cut:
            text += " (cut short)";
            break;
        case Ipv6WalkEnd::TooManyHeaders:
            text += " (too many headers)";
            break;
        case Ipv6WalkEnd::LaterFragment:
            text += " (a later fragment)";
            break;
        // A walk that ended in any other way adds no note.
        default:
            break;
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> Ipv6InfoRows(const TPacketRecord& record,
                                                              ByteView bytes) {
    const Ipv6Header header = DecodeIpv6Header(bytes, Ipv6AddressSet());
    // IP Version is the high nibble of the first byte (0x60 gives 6), taken from the bytes, not
    // from the record.
    std::vector<std::pair<std::string, std::string>> rows{
        {"Time", TimeText(record.Time)},
        {"Ethernet Type", "86DD"},
        {"IP Version", std::to_string(bytes.U8(0) >> 4)},
        {"Length", std::to_string(record.Length)},
        {"Protocol", IpProtocolName(6, record.Protocol)},
        {"Source IP", RecordAddressText(record, bytes, true)},
        {"Destination IP", RecordAddressText(record, bytes, false)},
        {"Traffic Class", Hex(header.TrafficClass, 2)},
        {"Flow Label", Hex(header.FlowLabel, 5)},
        {"Hop Limit", std::to_string(header.HopLimit)},
        {"Next Headers", ChainText(header)},
    };
    // ICMPv6 stops at Next Headers with eleven rows; any other protocol gets thirteen.
    if (record.Protocol != ProtocolIcmpv6) {
        // The cast keeps the port text within 0..65535 whatever the field holds.
        rows.emplace_back("Source Port",
                          std::to_string(static_cast<std::uint16_t>(record.SourcePort)));
        rows.emplace_back("Destination Port",
                          std::to_string(static_cast<std::uint16_t>(record.DestPort)));
    }
    return rows;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PacketInfoRows(const TPacketRecord& record,
                                                                ByteView bytes) {
    if (IsIpv6Record(record))
        return Ipv6InfoRows(record, bytes);
    std::vector<std::pair<std::string, std::string>> rows{
        {"Time", TimeText(record.Time)},
        {"Ethernet Type", "0800"},
        {"IP Version", std::to_string(bytes.U8(0) >> 4)},
        {"Length", std::to_string(record.Length)},
        {"Protocol", ProtocolName(record.Protocol)},
        {"Source IP", record.SourceIp.str()},
        {"Destination IP", record.DestIp.str()},
    };
    if (record.Protocol != ProtocolIcmp) {
        rows.emplace_back("Source Port",
                          std::to_string(static_cast<std::uint16_t>(record.SourcePort)));
        rows.emplace_back("Destination Port",
                          std::to_string(static_cast<std::uint16_t>(record.DestPort)));
    }
    return rows;
}

// IPv4 needs only the protocol to find the data. IPv6 decodes its header chain to find where the
// data starts.
std::size_t PacketDataStart(const TPacketRecord& record, ByteView bytes) {
    if (!IsIpv6Record(record))
        return DataStartOffset(bytes, record.Protocol);
    return Ipv6DataStartOffset(bytes, DecodeIpv6Header(bytes, Ipv6AddressSet()));
}

std::vector<std::string> AsciiViewLines(ByteView data) {
    std::vector<std::string> lines;
    std::string line;
    bool lineOpen = false;  // characters seen since the last line end
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t b = data.U8(i);
        // A zero byte ends the text; nothing after it is shown.
        if (b == 0)
            break;
        if (b == '\r' || b == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            lineOpen = false;
            // CR followed by LF consumes both as one line end: "a\r\nb\n" gives "a" and "b".
            // "\n\n" gives two empty lines.
            if (b == '\r' && data.U8(i + 1) == '\n')
                ++i;
            continue;
        }
        line.push_back(static_cast<char>(b));
        lineOpen = true;
    }
    // Characters after the last line end still form a line, but a trailing line end adds none.
    if (lineOpen)
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace quillon
