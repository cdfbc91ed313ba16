// IPv4: the header, its flags and options, and the checksum checked.
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// Names a few option types; every other type reads "Unknown".
const char* OptionName(std::uint8_t type) {
    switch (type) {
        case 0:
            return "End of Options List (EOL)";
        case 1:
            return "No-Operation (NOP)";
        case 7:
            return "Record Route";
        case 68:
            return "Time Stamp";
        case 130:
            return "Security";
        case 131:
            return "Loose Source Route";
        case 137:
            return "Strict Source Route";
        case 136:
            return "Stream ID";
        case 148:
            return "Router Alert";
        default:
            return "Unknown";
    }
}

// The whole option area becomes one label with its size, and each option goes beneath it. EOL and
// NOP are single bytes. EOL stops the walk, so any bytes after it are not listed.
void DissectOptions(DissectState& state, Field& layer, std::size_t start, std::size_t end) {
    Field& options = AddLabel(layer, "", "Options: (" + std::to_string(end - start) + " bytes)",
                              start, end - start);
    ByteReader reader(state.Bytes, start, end);
    while (reader.Left() > 0) {
        const std::size_t at = reader.Pos();
        std::uint8_t type = 0;
        // The return value can go unchecked because the loop runs only while a byte is left.
        reader.U8(type);
        const std::string name = OptionName(type);
        if (type == 0 || type == 1) {
            AddNumber(options, "ip.opt.type", "IP Option - " + name, type, at, 1);
            if (type == 0)
                break;
            continue;
        }
        std::uint8_t length = 0;
        // The length counts the type and length bytes themselves. Anything below 2 is refused
        // before the unsigned `length - 2u` could wrap. A 4-byte option skips 2 data bytes.
        if (!reader.U8(length) || length < 2 || !reader.Skip(length - 2u)) {
            AddMalformed(options, "IP option " + std::to_string(type) + " runs past the header", at,
                         end);
            break;
        }
        Field& option = AddNumber(options, "ip.opt.type",
                                  "IP Option - " + name + " (" + std::to_string(length) + " bytes)",
                                  type, at, length);
        AddNumber(option, "ip.opt.len", "Length", length, at + 1, 1);
        // The Router Alert value is decoded only for the 4-byte form, from its two data bytes.
        if (type == 148 && length == 4)
            AddNumber(option, "ip.opt.ra", "Router Alert", state.Bytes.U16(at + 2), at + 2, 2);
    }
}

std::string ProtocolText(std::uint8_t protocol) {
    switch (protocol) {
        case 1:
            return "ICMP";
        case 2:
            return "IGMP";
        case 6:
            return "TCP";
        case 17:
            return "UDP";
        case 41:
            return "IPv6";
        case 47:
            return "GRE";
        case 50:
            return "ESP";
        case 51:
            return "AH";
        case 58:
            return "ICMPv6";
        case 132:
            return "SCTP";
        default:
            return "Unknown";
    }
}

}  // namespace

// Needs the 20-byte fixed header. The Version field is displayed as 4, not read from the first
// byte. Every fixed field and the state addresses are filled in before the header length is
// checked, so even a bad header shows them.
void DissectIpv4(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    Field& layer = state.NewLayer("ip", "Internet Protocol Version 4", start, end - start);
    if (end - start < 20) {
        AddMalformed(layer, "IPv4 header cut short", start, end);
        state.SetInfo("IPv4", "Malformed: IPv4 header cut short");
        return;
    }
    // The low nibble of the first byte counts 4-byte words, so 0x45 gives 5 × 4 = 20 bytes.
    const std::size_t headerLength = (b.U8(start) & 15u) * 4u;
    const std::uint16_t totalLength = b.U16(start + 2);
    const std::string source = Ipv4Text(b, start + 12);
    const std::string destination = Ipv4Text(b, start + 16);
    layer.Text += ", Src: " + source + ", Dst: " + destination;
    AddNumber(layer, "ip.version", "Version", 4, start, 1);
    AddNumber(layer, "ip.hdr_len", "Header Length", headerLength, start, 1,
              std::to_string(headerLength) + " bytes (" + std::to_string(headerLength / 4) + ")");
    const std::uint8_t ds = b.U8(start + 1);
    Field& dsField = AddNumber(layer, "ip.dsfield", "Differentiated Services Field", ds, start + 1,
                               1, Hex(ds, 2));
    // The top six bits are the DSCP and the low two bits the ECN, so 0xB8 gives DSCP 46 and ECN 0.
    AddNumber(dsField, "ip.dsfield.dscp", "Differentiated Services Codepoint", ds >> 2, start + 1,
              1);
    AddNumber(dsField, "ip.dsfield.ecn", "Explicit Congestion Notification", ds & 3, start + 1, 1);
    AddNumber(layer, "ip.len", "Total Length", totalLength, start + 2, 2);
    const std::uint16_t id = b.U16(start + 4);
    AddNumber(layer, "ip.id", "Identification", id, start + 4, 2,
              Hex(id, 4) + " (" + std::to_string(id) + ")");
    const std::uint16_t flagsAndOffset = b.U16(start + 6);
    // Flags are the top three bits and the offset is the low 13 bits in 8-byte units. For example,
    // 0x4000 gives flags 2 (Don't fragment) and offset 0, and 0x2001 gives More fragments with
    // offset 8.
    const unsigned flags = flagsAndOffset >> 13;
    std::string flagText = Hex(flags, 1);
    if (flags & 2)
        flagText += ", Don't fragment";
    if (flags & 1)
        flagText += ", More fragments";
    Field& flagField = AddNumber(layer, "ip.flags", "Flags", flags, start + 6, 1, flagText);
    AddNumber(flagField, "ip.flags.rb", "Reserved bit", (flags >> 2) & 1, start + 6, 1,
              flags & 4 ? "Set" : "Not set");
    AddNumber(flagField, "ip.flags.df", "Don't fragment", (flags >> 1) & 1, start + 6, 1,
              flags & 2 ? "Set" : "Not set");
    AddNumber(flagField, "ip.flags.mf", "More fragments", flags & 1, start + 6, 1,
              flags & 1 ? "Set" : "Not set");
    const std::size_t fragmentOffset = (flagsAndOffset & 0x1FFFu) * 8u;
    AddNumber(layer, "ip.frag_offset", "Fragment Offset", fragmentOffset, start + 6, 2);
    AddNumber(layer, "ip.ttl", "Time to Live", b.U8(start + 8), start + 8, 1);
    const std::uint8_t protocol = b.U8(start + 9);
    AddNumber(layer, "ip.proto", "Protocol", protocol, start + 9, 1,
              ProtocolText(protocol) + " (" + std::to_string(protocol) + ")");
    const std::uint16_t checksum = b.U16(start + 10);
    // The checksum is tested only when the header length is sane and the whole header arrived.
    // Otherwise it is reported as incorrect.
    const bool headerWhole = headerLength >= 20 && headerLength <= end - start;
    const bool good = headerWhole && Fold(OnesSum(b, start, start + headerLength)) == 0xFFFF;
    Field& sum = AddNumber(layer, "ip.checksum", "Header Checksum", checksum, start + 10, 2,
                           Hex(checksum, 4) + (good ? " [correct]" : " [incorrect]"));
    AddText(sum, "ip.checksum.status", "Header checksum status", good ? "Good" : "Bad", start + 10,
            2);
    AddText(layer, "ip.src", "Source Address", source, start + 12, 4);
    AddText(layer, "ip.dst", "Destination Address", destination, start + 16, 4);
    // These are set before the header-length checks, so later layers and summaries see the
    // addresses even for a malformed header.
    state.Version = 4;
    state.Source = source;
    state.Destination = destination;
    state.Protocol = protocol;
    if (headerLength < 20) {
        AddMalformed(layer, "header length " + std::to_string(headerLength) + " below 20", start,
                     start + 1);
        state.SetInfo("IPv4", "Malformed: bad header length");
        return;
    }
    if (!headerWhole) {
        AddMalformed(layer, "header runs past the bytes that arrived", start, end);
        state.SetInfo("IPv4", "Malformed: IPv4 header cut short");
        return;
    }
    if (headerLength > 20)
        DissectOptions(state, layer, start + 20, start + headerLength);
    std::size_t datagramEnd = end;
    // A total length below the header length is flagged and the captured end is kept. A total
    // length beyond the capture is not flagged. A shorter one trims trailing padding: for example,
    // start 14, total 46 and end 64 give a datagram end of 60.
    if (totalLength < headerLength) {
        AddMalformed(layer, "total length " + std::to_string(totalLength) + " below the header's",
                     start + 2, start + 4);
    } else if (start + totalLength < end) {
        datagramEnd = start + totalLength;  // link-layer padding follows
    }
    // The pseudo-header part is the source and destination (bytes 12–19) seeded with the protocol.
    // The upper layer's length is not included.
    state.PseudoSum = OnesSum(b, start + 12, start + 20, protocol);
    // The mask 0x3FFF takes More fragments and the offset but not Don't fragment, so a DF-only
    // datagram counts as whole. Later fragments stop at the summary. A first fragment goes on only
    // for ICMP.
    if ((flagsAndOffset & 0x3FFF) != 0) {
        state.SetInfo("IPv4", "Fragmented IP protocol (proto=" + ProtocolText(protocol) + " " +
                                  std::to_string(protocol) + ", off=" +
                                  std::to_string(fragmentOffset) + ", ID=" + Hex(id, 4) + ")");
        if (fragmentOffset != 0)
            return;
        // The first fragment's transport header is there, but not its whole payload.
        if (protocol != 1)
            return;
    }
    const std::size_t payload = start + headerLength;
    state.SetInfo("IPv4", ProtocolText(protocol));
    switch (protocol) {
        case 1:
            DissectIcmp(state, payload, datagramEnd);
            break;
        case 6:
            DissectTcp(state, payload, datagramEnd);
            break;
        case 17:
            DissectUdp(state, payload, datagramEnd);
            break;
        // IPv6 inside IPv4 is followed only at depth 0, so a quoted inner datagram does not start
        // a tunnel.
        case 41:
            if (state.Depth == 0)
                DissectIpv6(state, payload, datagramEnd);
            break;
        default:
            break;
    }
}

}  // namespace quillon
