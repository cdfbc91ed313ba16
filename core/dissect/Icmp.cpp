// ICMP and ICMPv6: type and code by name, echo identifier and sequence, the datagram an error
// carries (one level deep), and neighbour discovery with its options.
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// Turns a type, plus a code where it matters, into display text. Type 3 indexes the six-entry
// table for codes 0 to 5 and otherwise falls back to the number, so type 3 code 9 gives
// "Destination unreachable (code 9)". Type 11 gives the transit text only for code 0; any other
// code gives the reassembly text. Other types ignore the code.
std::string IcmpTypeName(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case 0:
            return "Echo (ping) reply";
        case 3: {
            static const char* const codes[] = {"Network unreachable",  "Host unreachable",
                                                "Protocol unreachable", "Port unreachable",
                                                "Fragmentation needed", "Source route failed"};
            // One arm is a C string and the other a std::string, so both arms become std::string
            // before the concatenation.
            return std::string("Destination unreachable (") +
                   (code < 6 ? codes[code] : "code " + std::to_string(code)) + ")";
        }
        case 4:
            return "Source quench";
        case 5:
            return "Redirect";
        case 8:
            return "Echo (ping) request";
        case 9:
            return "Router advertisement";
        case 10:
            return "Router solicitation";
        case 11:
            return code == 0 ? "Time-to-live exceeded (Time to live exceeded in transit)"
                             : "Time-to-live exceeded (Fragment reassembly time exceeded)";
        case 12:
            return "Parameter problem";
        case 13:
            return "Timestamp request";
        case 14:
            return "Timestamp reply";
        default:
            return "Unknown ICMP (obsolete or malformed?)";
    }
}

// The code plays no part here. Any type that is not listed, such as 132 or 200, comes back with
// its number, for example "Unknown (200)".
std::string Icmpv6TypeName(std::uint8_t type) {
    switch (type) {
        case 1:
            return "Destination Unreachable";
        case 2:
            return "Packet Too Big";
        case 3:
            return "Time Exceeded";
        case 4:
            return "Parameter Problem";
        case 128:
            return "Echo (ping) request";
        case 129:
            return "Echo (ping) reply";
        case 130:
            return "Multicast Listener Query";
        case 131:
            return "Multicast Listener Report";
        case 133:
            return "Router Solicitation";
        case 134:
            return "Router Advertisement";
        case 135:
            return "Neighbor Solicitation";
        case 136:
            return "Neighbor Advertisement";
        case 137:
            return "Redirect";
        case 143:
            return "Multicast Listener Report Message v2";
        default:
            return "Unknown (" + std::to_string(type) + ")";
    }
}

// The datagram an error carries, dissected under the error's layer and summarised by nothing.
void DissectInner(DissectState& state, Field& layer, std::size_t start, std::size_t end) {
    // An error inside a quoted datagram is not dissected again, so nesting stops at one level. The
    // copy keeps the caller's Depth and Layers as they were, and the inner IP layer lands under
    // this ICMP layer's children.
    if (state.Depth > 0 || start >= end)
        return;
    DissectState inner = state;
    inner.Depth = 1;
    inner.Layers = &layer.Children;
    DissectIp(inner, start, end);
}

// Adds the message bytes to a seed sum in ones' complement. Because the stored checksum is among
// the bytes, a correct message folds to 0xFFFF. ICMP seeds with 0 because it has no pseudo-header,
// while ICMPv6 seeds with the pseudo-header sum.
bool ChecksumGood(const ByteView& b, std::size_t start, std::size_t end, std::uint32_t sum) {
    return Fold(OnesSum(b, start, end, sum)) == 0xFFFF;
}

// The value field and its Good/Bad status child both cover the same two checksum bytes.
void AddChecksum(Field& layer, const std::string& name, std::uint16_t checksum, bool good,
                 std::size_t at) {
    Field& sum = AddNumber(layer, name, "Checksum", checksum, at, 2,
                           Hex(checksum, 4) + (good ? " [correct]" : " [incorrect]"));
    AddText(sum, name + ".status", "Checksum Status", good ? "Good" : "Bad", at, 2);
}

// Each option is a type byte and a length byte counted in 8-byte units, and that length includes
// those two bytes. A zero length is rejected because the loop would then never advance. The first
// bad option ends the whole list.
void DissectNdOptions(DissectState& state, Field& layer, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    ByteReader reader(b, start, end);
    while (reader.Left() > 0) {
        const std::size_t at = reader.Pos();
        std::uint8_t type = 0, units = 0;
        if (!reader.U8(type) || !reader.U8(units) || units == 0 ||
            !ByteReader(b, at, end).Has(units * 8u)) {
            AddMalformed(layer, "neighbour discovery option runs past the message", at, end);
            return;
        }
        // Two bytes are already read, so for units 1 this skips 6. The skip cannot fail because
        // Has already checked the span.
        reader.Skip(units * 8u - 2u);
        const std::size_t length = units * 8u;
        const char* name = type == 1    ? "Source link-layer address"
                           : type == 2  ? "Target link-layer address"
                           : type == 3  ? "Prefix information"
                           : type == 5  ? "MTU"
                           : type == 25 ? "Recursive DNS Server"
                                        : "Option";
        Field& option = AddNumber(layer, "icmpv6.opt.type",
                                  std::string("ICMPv6 Option (") + name + ")", type, at, length);
        AddNumber(option, "icmpv6.opt.length", "Length", units, at + 1, 1,
                  std::to_string(units) + " (" + std::to_string(length) + " bytes)");
        // Fields are decoded only when the option has its expected fixed size. An 8-byte
        // link-layer option holds type, length and 6 address bytes.
        if ((type == 1 || type == 2) && length == 8) {
            AddText(option, type == 1 ? "icmpv6.opt.src_linkaddr" : "icmpv6.opt.target_linkaddr",
                    "Link-layer address", HexBytes(b.Slice(at + 2, at + 8), ':'), at + 2, 6);
        } else if (type == 3 && length == 32) {
            // In a 32-byte prefix option the prefix length sits at +2 and the 16-byte prefix at
            // +16. The bytes in between are not shown.
            AddNumber(option, "icmpv6.opt.prefix.length", "Prefix Length", b.U8(at + 2), at + 2, 1);
            AddText(option, "icmpv6.opt.prefix", "Prefix", Ipv6Text(b, at + 16), at + 16, 16);
        } else if (type == 5 && length == 8) {
            // The 32-bit MTU is built from two 16-bit reads, high half first, at +4 and +6.
            const std::uint32_t mtu =
                static_cast<std::uint32_t>(b.U16(at + 4)) << 16 | b.U16(at + 6);
            AddNumber(option, "icmpv6.opt.mtu", "MTU", mtu, at + 4, 4);
        }
    }
}

}  // namespace

// The layer spans the whole message. Four bytes are needed for type, code and checksum. The
// checksum covers start to end with no pseudo-header.
void DissectIcmp(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    Field& layer = state.NewLayer("icmp", "Internet Control Message Protocol", start, end - start);
    if (end - start < 4) {
        AddMalformed(layer, "ICMP header cut short", start, end);
        state.SetInfo("ICMP", "Malformed: ICMP header cut short");
        return;
    }
    const std::uint8_t type = b.U8(start);
    const std::uint8_t code = b.U8(start + 1);
    const std::string name = IcmpTypeName(type, code);
    AddNumber(layer, "icmp.type", "Type", type, start, 1, std::to_string(type) + " (" + name + ")");
    AddNumber(layer, "icmp.code", "Code", code, start + 1, 1);
    AddChecksum(layer, "icmp.checksum", b.U16(start + 2), ChecksumGood(b, start, end, 0),
                start + 2);
    std::string info = name;
    // Echo and timestamp messages carry an identifier at bytes 4–5 and a sequence number at bytes
    // 6–7. An echo of only 6 bytes misses this branch, is not an error type, and so is flagged by
    // the final branch.
    if ((type == 0 || type == 8 || type == 13 || type == 14) && end - start >= 8) {
        const std::uint16_t id = b.U16(start + 4);
        const std::uint16_t seq = b.U16(start + 6);
        AddNumber(layer, "icmp.ident", "Identifier (BE)", id, start + 4, 2,
                  std::to_string(id) + " (" + Hex(id, 4) + ")");
        AddNumber(layer, "icmp.seq", "Sequence Number (BE)", seq, start + 6, 2,
                  std::to_string(seq) + " (" + Hex(seq, 4) + ")");
        info += " id=" + Hex(id, 4) + ", seq=" + std::to_string(seq);
    } else if (type == 3 || type == 4 || type == 5 || type == 11 || type == 12) {
        if (end - start < 8) {
            AddMalformed(layer, "ICMP error cut short", start, end);
        } else {
            // The next-hop MTU is read from bytes 6–7 only for code 4, "Fragmentation needed" in
            // the table above.
            if (type == 3 && code == 4)
                AddNumber(layer, "icmp.mtu", "MTU of next hop", b.U16(start + 6), start + 6, 2);
            // A redirect carries the gateway's IPv4 address in bytes 4–7.
            if (type == 5)
                AddText(layer, "icmp.redir_gw", "Gateway address", Ipv4Text(b, start + 4),
                        start + 4, 4);
            DissectInner(state, layer, start + 8, end);
        }
    } else if (end - start < 8) {
        AddMalformed(layer, "ICMP message cut short", start, end);
    }
    // This runs on every path that passed the 4-byte check, including ones flagged as cut short.
    state.SetInfo("ICMP", info);
}

// Same shape as DissectIcmp, except that the checksum also covers the IPv6 pseudo-header and the
// type names ignore the code.
void DissectIcmpv6(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    Field& layer =
        state.NewLayer("icmpv6", "Internet Control Message Protocol v6", start, end - start);
    if (end - start < 4) {
        AddMalformed(layer, "ICMPv6 header cut short", start, end);
        state.SetInfo("ICMPv6", "Malformed: ICMPv6 header cut short");
        return;
    }
    const std::uint8_t type = b.U8(start);
    const std::uint8_t code = b.U8(start + 1);
    const std::string name = Icmpv6TypeName(type);
    AddNumber(layer, "icmpv6.type", "Type", type, start, 1,
              name + " (" + std::to_string(type) + ")");
    AddNumber(layer, "icmpv6.code", "Code", code, start + 1, 1);
    const std::uint32_t length = static_cast<std::uint32_t>(end - start);
    // The seed is the address and next-header sum from the IP layer plus the message length split
    // into 16-bit halves. For example, 70000 bytes add 1 + 4464.
    AddChecksum(layer, "icmpv6.checksum", b.U16(start + 2),
                ChecksumGood(b, start, end, state.PseudoSum + (length >> 16) + (length & 0xFFFF)),
                start + 2);
    std::string info = name;
    // Types 128 and 129 need 8 bytes for the identifier and sequence number. A shorter echo skips
    // this branch and, since no later branch takes it, gets no further check.
    if ((type == 128 || type == 129) && end - start >= 8) {
        const std::uint16_t id = b.U16(start + 4);
        const std::uint16_t seq = b.U16(start + 6);
        AddNumber(layer, "icmpv6.echo.identifier", "Identifier", id, start + 4, 2, Hex(id, 4));
        AddNumber(layer, "icmpv6.echo.sequence_number", "Sequence", seq, start + 6, 2);
        info += " id=" + Hex(id, 4) + ", seq=" + std::to_string(seq);
    } else if (type >= 1 && type <= 4) {
        if (end - start < 8) {
            AddMalformed(layer, "ICMPv6 error cut short", start, end);
        } else {
            if (type == 2) {
                const std::uint32_t mtu =
                    static_cast<std::uint32_t>(b.U16(start + 4)) << 16 | b.U16(start + 6);
                AddNumber(layer, "icmpv6.mtu", "MTU", mtu, start + 4, 4);
            }
            DissectInner(state, layer, start + 8, end);
        }
    } else if (type == 133 || type == 134 || type == 135 || type == 136 || type == 137) {
        // Where the options start after each message's fixed part.
        const std::size_t fixed = type == 133 ? 8 : type == 134 ? 16 : type == 137 ? 40 : 24;
        // A message shorter than its fixed part is flagged, and then neither its fields nor its
        // options are read.
        if (end - start < fixed) {
            AddMalformed(layer, "neighbour discovery message cut short", start, end);
        } else {
            // Neighbour solicitation, neighbour advertisement and redirect all hold a target
            // address at bytes 8–23. Only a solicitation adds "for" to the summary.
            if (type == 135 || type == 136 || type == 137) {
                const std::string target = Ipv6Text(b, start + 8);
                const char* name = type == 135   ? "icmpv6.nd.ns.target_address"
                                   : type == 136 ? "icmpv6.nd.na.target_address"
                                                 : "icmpv6.nd.rd.target_address";
                AddText(layer, name, "Target Address", target, start + 8, 16);
                info += (type == 135 ? " for " : " ") + target;
            }
            // A router advertisement holds the hop limit in byte 4 and the lifetime in bytes 6–7.
            if (type == 134) {
                AddNumber(layer, "icmpv6.nd.ra.cur_hop_limit", "Cur hop limit", b.U8(start + 4),
                          start + 4, 1);
                AddNumber(layer, "icmpv6.nd.ra.router_lifetime", "Router lifetime (s)",
                          b.U16(start + 6), start + 6, 2);
            }
            DissectNdOptions(state, layer, start + fixed, end);
        }
    }
    state.SetInfo("ICMPv6", info);
}

}  // namespace quillon
