// DHCP (BOOTP fields and options) and NTP.
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// Types 1 to 8 index the table. Any other value, 0 included, becomes text such as "Message type
// 12".
std::string DhcpMessageName(std::uint8_t type) {
    static const char* const names[] = {"",    "Discover", "Offer",   "Request", "Decline",
                                        "ACK", "NAK",      "Release", "Inform"};
    return type >= 1 && type <= 8 ? names[type] : "Message type " + std::to_string(type);
}

// Two big-endian 16-bit reads joined into one 32-bit value.
std::uint32_t U32At(const ByteView& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.U16(at)) << 16 | b.U16(at + 2);
}

}  // namespace

bool DissectDhcp(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    // Returns false without adding a layer unless the 236-byte fixed BOOTP part and the 4-byte
    // cookie fit, and the cookie matches.
    if (end - start < 240 || U32At(b, start + 236) != 0x63825363)
        return false;
    Field& layer =
        state.NewLayer("dhcp", "Dynamic Host Configuration Protocol", start, end - start);
    // Op 1 and 2 get names; any other op is shown as its bare number.
    const std::uint8_t op = b.U8(start);
    AddNumber(layer, "dhcp.type", "Message type", op, start, 1,
              op == 1   ? "Boot Request (1)"
              : op == 2 ? "Boot Reply (2)"
                        : std::to_string(op));
    AddNumber(layer, "dhcp.hw.type", "Hardware type", b.U8(start + 1), start + 1, 1);
    const std::uint8_t hlen = b.U8(start + 2);
    AddNumber(layer, "dhcp.hw.len", "Hardware address length", hlen, start + 2, 1);
    AddNumber(layer, "dhcp.hops", "Hops", b.U8(start + 3), start + 3, 1);
    const std::uint32_t xid = U32At(b, start + 4);
    AddNumber(layer, "dhcp.id", "Transaction ID", xid, start + 4, 4, Hex(xid, 8));
    AddNumber(layer, "dhcp.secs", "Seconds elapsed", b.U16(start + 8), start + 8, 2);
    AddNumber(layer, "dhcp.flags", "Bootp flags", b.U16(start + 10), start + 10, 2,
              Hex(b.U16(start + 10), 4));
    AddText(layer, "dhcp.ip.client", "Client IP address", Ipv4Text(b, start + 12), start + 12, 4);
    AddText(layer, "dhcp.ip.your", "Your (client) IP address", Ipv4Text(b, start + 16), start + 16,
            4);
    AddText(layer, "dhcp.ip.server", "Next server IP address", Ipv4Text(b, start + 20), start + 20,
            4);
    AddText(layer, "dhcp.ip.relay", "Relay agent IP address", Ipv4Text(b, start + 24), start + 24,
            4);
    // The client hardware address field is 16 bytes (28 to 43), so a larger stated length is
    // clipped to it. An hlen of 6 shows six bytes.
    const std::size_t macLength = hlen <= 16 ? hlen : 16;
    AddText(layer, "dhcp.hw.mac_addr", "Client hardware address",
            HexBytes(b.Slice(start + 28, start + 28 + macLength), ':'), start + 28, macLength);
    // Server name (44 to 107) and boot file (108 to 235) are shown at their full fixed widths as
    // printable text.
    AddText(layer, "dhcp.server", "Server host name",
            PrintableText(b.Slice(start + 44, start + 108)).c_str(), start + 44, 64);
    AddText(layer, "dhcp.file", "Boot file name",
            PrintableText(b.Slice(start + 108, start + 236)).c_str(), start + 108, 128);
    AddNumber(layer, "dhcp.cookie", "Magic cookie", 0x63825363, start + 236, 4, "DHCP");
    std::string info;
    // Options follow the cookie at 240. The reader is bounded by end, so a read past it fails
    // instead of going beyond.
    ByteReader r(b, start + 240, end);
    while (r.Left() > 0) {
        const std::size_t at = r.Pos();
        std::uint8_t tag = 0;
        r.U8(tag);
        // Pad is a lone byte with no length, so only the tag is consumed.
        if (tag == 0)
            continue;
        // The End option stops the loop; any bytes after it are left undissected.
        if (tag == 255) {
            AddNumber(layer, "dhcp.option.type", "Option: (255) End", 255, at, 1);
            break;
        }
        std::uint8_t length = 0;
        ByteView data;
        // A missing length byte or short data adds one malformed field from the tag to end and
        // stops the option loop.
        if (!r.U8(length) || !r.Take(length, data)) {
            AddMalformed(layer, "option " + std::to_string(tag) + " runs past the message", at,
                         end);
            break;
        }
        // The option field spans its tag, length byte and data: 2 + length bytes.
        Field& option = AddNumber(layer, "dhcp.option.type", "Option", tag, at, 2u + length,
                                  "(" + std::to_string(tag) + ")");
        AddNumber(option, "dhcp.option.length", "Length", length, at + 1, 1);
        const std::size_t d = at + 2;
        switch (tag) {
            case 53:
                // Used only with length 1. When several such options appear, info keeps the last
                // one. A value of 5 gives "DHCP ACK".
                if (length == 1) {
                    info = "DHCP " + DhcpMessageName(data.U8(0));
                    option.Text =
                        "Option: (53) DHCP Message Type (" + DhcpMessageName(data.U8(0)) + ")";
                    AddNumber(
                        option, "dhcp.option.dhcp", "DHCP", data.U8(0), d, 1,
                        DhcpMessageName(data.U8(0)) + " (" + std::to_string(data.U8(0)) + ")");
                }
                break;
            case 12:
                AddText(option, "dhcp.option.hostname", "Host Name", PrintableText(data), d,
                        length);
                option.Text = "Option: (12) Host Name";
                break;
            case 15:
                AddText(option, "dhcp.option.domain_name", "Domain Name", PrintableText(data), d,
                        length);
                break;
            case 1:
            case 50:
            case 54:
                // The address is read from b at d, the same bytes as data. A length other than 4
                // leaves the option with no child field.
                if (length == 4) {
                    const char* name = tag == 1    ? "dhcp.option.subnet_mask"
                                       : tag == 50 ? "dhcp.option.requested_ip_address"
                                                   : "dhcp.option.dhcp_server_id";
                    AddText(option, name, "Address", Ipv4Text(b, d), d, 4);
                }
                break;
            case 3:
            case 6:
                // Each address takes 4 bytes and a remainder under 4 is ignored. A length of 10
                // shows two addresses, and its last 2 bytes are not shown.
                for (std::size_t i = 0; i + 4 <= length; i += 4) {
                    AddText(
                        option, tag == 3 ? "dhcp.option.router" : "dhcp.option.domain_name_server",
                        tag == 3 ? "Router" : "Domain Name Server", Ipv4Text(b, d + i), d + i, 4);
                }
                break;
            case 51:
                if (length == 4)
                    AddNumber(option, "dhcp.option.ip_address_lease_time", "IP Address Lease Time",
                              U32At(b, d), d, 4);
                break;
            default:
                break;
        }
    }
    // Without a usable option 53, the summary falls back on op: 1 reads as Request and every other
    // value as Reply.
    if (info.empty())
        info = op == 1 ? "BOOTP Request" : "BOOTP Reply";
    state.SetInfo("DHCP", info + " - Transaction ID " + Hex(xid, 8));
    return true;
}

bool DissectNtp(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    // The layer and the flags byte are added before any length check, so every call yields an NTP
    // layer.
    Field& layer = state.NewLayer("ntp", "Network Time Protocol", start, end - start);
    const std::uint8_t flags = b.U8(start);
    // Leap indicator is the top 2 bits, version bits 3 to 5, and mode the low 3 bits. For example,
    // 0x23 gives LI 0, version 4, mode 3 (client).
    const unsigned version = (flags >> 3) & 7;
    const unsigned mode = flags & 7;
    static const char* const modes[] = {"reserved", "symmetric active", "symmetric passive",
                                        "client",   "server",           "broadcast",
                                        "control",  "private"};
    AddNumber(layer, "ntp.flags", "Flags", flags, start, 1, Hex(flags, 2));
    Field& flagField = layer.Children.back();
    AddNumber(flagField, "ntp.flags.li", "Leap Indicator", flags >> 6, start, 1);
    AddNumber(flagField, "ntp.flags.vn", "Version number", version, start, 1);
    // Mode is masked to 0 through 7, so it always indexes one of the eight names.
    AddNumber(flagField, "ntp.flags.mode", "Mode", mode, start, 1, modes[mode]);
    const std::string info = "NTP Version " + std::to_string(version) + ", " + modes[mode];
    state.SetInfo("NTP", info);
    // For control and private modes only the flags are dissected.
    if (mode == 6 || mode == 7)
        return true;
    // The fixed fields plus four 8-byte timestamps end at byte 48, so a shorter message gets a
    // malformed field after the flags.
    if (end - start < 48) {
        AddMalformed(layer, "NTP message cut short", start, end);
        return true;
    }
    const std::uint8_t stratum = b.U8(start + 1);
    AddNumber(layer, "ntp.stratum", "Peer Clock Stratum", stratum, start + 1, 1);
    AddNumber(layer, "ntp.ppoll", "Peer Polling Interval", b.U8(start + 2), start + 2, 1);
    // Precision is a signed byte: 0xEC reads as -20. It is sign-extended into the stored number,
    // and the shown text keeps the sign.
    const auto precision = static_cast<std::int8_t>(b.U8(start + 3));
    AddNumber(layer, "ntp.precision", "Peer Clock Precision",
              static_cast<std::uint64_t>(static_cast<std::int64_t>(precision)), start + 3, 1,
              std::to_string(precision));
    AddNumber(layer, "ntp.rootdelay", "Root Delay", U32At(b, start + 4), start + 4, 4);
    AddNumber(layer, "ntp.rootdispersion", "Root Dispersion", U32At(b, start + 8), start + 8, 4);
    // At stratum 0 or 1 the reference ID is shown as four printable characters, otherwise as an
    // IPv4 address.
    AddText(layer, "ntp.refid", "Reference ID",
            stratum <= 1 ? PrintableText(b.Slice(start + 12, start + 16)) : Ipv4Text(b, start + 12),
            start + 12, 4);
    static const char* const stamps[][2] = {{"ntp.reftime", "Reference Timestamp"},
                                            {"ntp.org", "Origin Timestamp"},
                                            {"ntp.rec", "Receive Timestamp"},
                                            {"ntp.xmt", "Transmit Timestamp"}};
    // The timestamps start at 16, 24, 32 and 40. Each joins two 32-bit halves into one 64-bit
    // value shown as 16 hex digits.
    for (int i = 0; i < 4; ++i) {
        const std::size_t at = start + 16 + 8u * static_cast<unsigned>(i);
        const std::uint64_t stamp =
            static_cast<std::uint64_t>(U32At(b, at)) << 32 | U32At(b, at + 4);
        AddNumber(layer, stamps[i][0], stamps[i][1], stamp, at, 8, Hex(stamp, 16));
    }
    return true;
}

}  // namespace quillon
