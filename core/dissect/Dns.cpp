// DNS over UDP and TCP, mDNS and LLMNR: header flags, questions and resource records of the
// common types, names with their compression pointers followed under a bound.
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// Names the record types this dissector knows. Any other type is shown with its number, so 99
// gives "Unknown (99)".
std::string TypeName(std::uint16_t type) {
    switch (type) {
        case 1:
            return "A";
        case 2:
            return "NS";
        case 5:
            return "CNAME";
        case 6:
            return "SOA";
        case 12:
            return "PTR";
        case 15:
            return "MX";
        case 16:
            return "TXT";
        case 28:
            return "AAAA";
        case 33:
            return "SRV";
        case 41:
            return "OPT";
        case 47:
            return "NSEC";
        case 64:
            return "SVCB";
        case 65:
            return "HTTPS";
        case 255:
            return "ANY";
        default:
            return "Unknown (" + std::to_string(type) + ")";
    }
}

// A name at `at` of the message [message, end): its text, and where the name ends in place
// (after its first pointer, if any). False for a name that runs out, loops or grows too long.
bool ReadName(const ByteView& b, std::size_t message, std::size_t end, std::size_t at,
              std::string& name, std::size_t& after) {
    name.clear();
    std::size_t pos = at;
    // Set at the first pointer. From then on `after` stays fixed, because the name in place ends
    // with that pointer.
    bool jumped = false;
    // Each pointer must go backwards and there can be no more of them than this.
    int jumps = 0;
    // The name's wire length so far: each label's length byte plus its bytes. A name that grows
    // past 255 is refused.
    std::size_t total = 0;
    while (true) {
        if (pos >= end)
            return false;
        const std::uint8_t length = b.U8(pos);
        if (length == 0) {
            // Without a pointer, the name in place ends just after its zero byte.
            if (!jumped)
                after = pos + 1;
            break;
        }
        // Both top bits set mark a two-byte pointer whose low 14 bits are an offset from the
        // message's first byte. For example, 0xC0 0x0C points 12 bytes in, just past the header.
        if ((length & 0xC0) == 0xC0) {
            if (pos + 1 >= end || ++jumps > 64)
                return false;
            const std::size_t target = message + ((length & 0x3Fu) << 8 | b.U8(pos + 1));
            if (!jumped)
                after = pos + 2;
            jumped = true;
            // A target that is not strictly before the pointer is refused. Every jump therefore
            // moves backwards, and following pointers cannot loop.
            if (target >= pos)
                return false;
            pos = target;
            continue;
        }
        // Top bits 01 or 10 are not label lengths, and a label must also end inside the message.
        if ((length & 0xC0) != 0 || pos + 1 + length > end)
            return false;
        total += length + 1u;
        if (total > 255)
            return false;
        if (!name.empty())
            name.push_back('.');
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t c = b.U8(pos + 1 + i);
            // Dots and backslashes inside a label are escaped, so they are not read as separators.
            if (c == '.' || c == '\\') {
                name.push_back('\\');
                name.push_back(static_cast<char>(c));
            } else if (c > 0x20 && c < 0x7F) {
                name.push_back(static_cast<char>(c));
            } else {
                // Any other byte, including space and control bytes, is written as a backslash and
                // three decimal digits: byte 7 gives \007.
                static const char digits[] = "0123456789";
                name.push_back('\\');
                name.push_back(digits[c / 100]);
                name.push_back(digits[c / 10 % 10]);
                name.push_back(digits[c % 10]);
            }
        }
        pos += 1u + length;
    }
    // Only a name made of just its zero byte, reached directly or through pointers, comes out
    // empty here.
    if (name.empty())
        name = "<Root>";
    return true;
}

// Decodes one question or resource record at `pos` into `parent` and appends its type and name to
// `summary`, plus the decoded data for records. On success it moves `pos` past the record. On
// failure it adds a malformed note, returns false and leaves `pos` unchanged.
bool DissectRecord(const ByteView& b, std::size_t message, std::size_t end, std::size_t& pos,
                   Field& parent, bool question, bool multicast, std::string& summary) {
    std::string name;
    std::size_t after = pos;
    if (!ReadName(b, message, end, pos, name, after)) {
        AddMalformed(parent, "name runs past the message or loops", pos, end);
        return false;
    }
    ByteReader reader(b, after, end);
    std::uint16_t type = 0, klass = 0;
    if (!reader.U16(type) || !reader.U16(klass)) {
        AddMalformed(parent, "record cut short", pos, end);
        return false;
    }
    const std::string typeName = TypeName(type);
    // In mDNS the top bit of the class is a flag, so it is masked off for display. OPT still shows
    // the raw field.
    const std::uint16_t classValue = multicast ? (klass & 0x7FFF) : klass;
    if (question) {
        Field& q = AddLabel(parent, "", name + ": type " + typeName, pos, reader.Pos() - pos);
        AddText(q, "dns.qry.name", "Name", name, pos, after - pos);
        AddNumber(q, "dns.qry.type", "Type", type, after, 2, typeName);
        AddNumber(q, "dns.qry.class", "Class", classValue, after + 2, 2, Hex(classValue, 4));
        summary += " " + typeName + " " + name;
        pos = reader.Pos();
        return true;
    }
    std::uint32_t ttl = 0;
    std::uint16_t length = 0;
    // The data length follows the 4-byte TTL, so its offset is taken before either is read.
    const std::size_t lengthAt = reader.Pos() + 4;
    // The record data must fit in what the reader has left before `end`, so each case below reads
    // only inside [data, data + length).
    if (!reader.U32(ttl) || !reader.U16(length) || !reader.Has(length)) {
        AddMalformed(parent, "resource record cut short", pos, end);
        return false;
    }
    const std::size_t data = reader.Pos();
    Field& r = AddLabel(parent, "", name + ": type " + typeName, pos, data + length - pos);
    AddText(r, "dns.resp.name", "Name", name, pos, after - pos);
    AddNumber(r, "dns.resp.type", "Type", type, after, 2, typeName);
    // OPT (type 41) reuses the class field as the sender's UDP payload size, so it is shown as
    // such, and class and TTL are not shown.
    if (type == 41) {
        AddNumber(r, "dns.rr.udp_payload_size", "UDP payload size", klass, after + 2, 2);
    } else {
        AddNumber(r, "dns.resp.class", "Class", classValue, after + 2, 2, Hex(classValue, 4));
        AddNumber(r, "dns.resp.ttl", "Time to live", ttl, after + 4, 4);
    }
    AddNumber(r, "dns.resp.len", "Data length", length, lengthAt, 2);
    std::string shown;
    std::string target;
    std::size_t ignored = 0;
    switch (type) {
        case 1:
            if (length == 4) {
                shown = Ipv4Text(b, data);
                AddText(r, "dns.a", "Address", shown, data, 4);
            }
            break;
        case 28:
            if (length == 16) {
                shown = Ipv6Text(b, data);
                AddText(r, "dns.aaaa", "AAAA Address", shown, data, 16);
            }
            break;
        case 2:
        case 5:
        case 12:
            // A name in record data is bounded by the data's end, but its pointers may still reach
            // back anywhere earlier in the message. Where the name ends in place is not needed
            // here.
            if (ReadName(b, message, data + length, data, target, ignored)) {
                shown = target;
                AddText(r,
                        type == 2   ? "dns.ns"
                        : type == 5 ? "dns.cname"
                                    : "dns.ptr.domain_name",
                        type == 2   ? "NS"
                        : type == 5 ? "CNAME"
                                    : "Domain Name",
                        target, data, length);
            } else {
                AddMalformed(r, "name in the record data runs out or loops", data, data + length);
            }
            break;
        case 15:
            // A 2-byte preference comes before the exchange name, so at least one name byte must
            // follow it.
            if (length >= 3 && ReadName(b, message, data + length, data + 2, target, ignored)) {
                AddNumber(r, "dns.mx.preference", "Preference", b.U16(data), data, 2);
                AddText(r, "dns.mx.mail_exchange", "Mail Exchange", target, data + 2, length - 2u);
                shown = target;
            } else {
                AddMalformed(r, "MX record data runs out", data, data + length);
            }
            break;
        case 16: {
            // TXT data is a run of strings, each a length byte followed by that many bytes. Every
            // string becomes its own field, and one that runs past the data ends the list with a
            // note.
            ByteReader text(b, data, data + length);
            std::uint8_t size = 0;
            while (text.Left() > 0) {
                const std::size_t at = text.Pos();
                ByteView chunk;
                if (!text.U8(size) || !text.Take(size, chunk)) {
                    AddMalformed(r, "TXT string runs out", at, data + length);
                    break;
                }
                AddText(r, "dns.txt", "TXT", PrintableText(chunk), at, size + 1u);
            }
            break;
        }
        case 33:
            // Priority, weight and port take 6 bytes before the target name, so at least one name
            // byte must follow them.
            if (length >= 7 && ReadName(b, message, data + length, data + 6, target, ignored)) {
                AddNumber(r, "dns.srv.priority", "Priority", b.U16(data), data, 2);
                AddNumber(r, "dns.srv.weight", "Weight", b.U16(data + 2), data + 2, 2);
                AddNumber(r, "dns.srv.port", "Port", b.U16(data + 4), data + 4, 2);
                AddText(r, "dns.srv.target", "Target", target, data + 6, length - 6u);
                shown = target;
            }
            break;
        default:
            break;
    }
    // OPT records add nothing to the summary. Other records add their type and, when decoded, the
    // address or name.
    if (type != 41)
        summary += " " + typeName + (shown.empty() ? "" : " " + shown);
    // Records of undecoded types are skipped whole by their data length.
    pos = data + length;
    return true;
}

}  // namespace

// Requires a 12-byte header, after a 2-byte length prefix over TCP. When it is missing, returns
// false before adding any layer. It then adds the header fields, decodes the four sections in
// order and builds the summary, for example "Standard query response 0x1a2b No such name A
// example.com".
bool DissectDns(DissectState& state, std::size_t start, std::size_t end, bool overTcp,
                const std::string& layerName) {
    const ByteView& b = state.Bytes;
    std::size_t message = start;
    if (overTcp) {
        if (end - start < 2)
            return false;
        message = start + 2;
    }
    if (end - message < 12)
        return false;
    // Only mDNS masks the class flag bit of each record.
    const bool multicast = layerName == "mdns";
    const std::uint16_t id = b.U16(message);
    const std::uint16_t flags = b.U16(message + 2);
    const std::uint16_t counts[4] = {b.U16(message + 4), b.U16(message + 6), b.U16(message + 8),
                                     b.U16(message + 10)};
    const char* title = layerName == "mdns"    ? "Multicast Domain Name System"
                        : layerName == "llmnr" ? "Link-local Multicast Name Resolution"
                                               : "Domain Name System";
    const bool response = flags & 0x8000;
    Field& layer =
        state.NewLayer(layerName, std::string(title) + (response ? " (response)" : " (query)"),
                       start, end - start);
    std::size_t messageEnd = end;
    if (overTcp) {
        const std::uint16_t length = b.U16(start);
        AddNumber(layer, "dns.length", "Length", length, start, 2);
        // The TCP length prefix can end the message before the segment does. A longer prefix
        // leaves the end at the segment's end.
        if (message + length < end)
            messageEnd = message + length;
    }
    AddNumber(layer, "dns.id", "Transaction ID", id, message, 2, Hex(id, 4));
    Field& flagField = AddNumber(layer, "dns.flags", "Flags", flags, message + 2, 2, Hex(flags, 4));
    AddNumber(flagField, "dns.flags.response", "Response", response ? 1 : 0, message + 2, 2,
              response ? "Message is a response" : "Message is a query");
    const unsigned opcode = (flags >> 11) & 15;
    AddNumber(flagField, "dns.flags.opcode", "Opcode", opcode, message + 2, 2);
    if (response) {
        AddNumber(flagField, "dns.flags.authoritative", "Authoritative", (flags >> 10) & 1,
                  message + 2, 2);
    }
    AddNumber(flagField, "dns.flags.truncated", "Truncated", (flags >> 9) & 1, message + 2, 2);
    AddNumber(flagField, "dns.flags.recdesired", "Recursion desired", (flags >> 8) & 1, message + 2,
              2);
    if (response) {
        AddNumber(flagField, "dns.flags.recavail", "Recursion available", (flags >> 7) & 1,
                  message + 2, 2);
        AddNumber(flagField, "dns.flags.rcode", "Reply code", flags & 15, message + 2, 2);
    }
    AddNumber(layer, "dns.count.queries", "Questions", counts[0], message + 4, 2);
    AddNumber(layer, "dns.count.answers", "Answer RRs", counts[1], message + 6, 2);
    AddNumber(layer, "dns.count.auth_rr", "Authority RRs", counts[2], message + 8, 2);
    AddNumber(layer, "dns.count.add_rr", "Additional RRs", counts[3], message + 10, 2);

    std::string summary;
    std::size_t pos = message + 12;
    static const char* const sections[] = {"Queries", "Answers", "Authoritative nameservers",
                                           "Additional records"};
    bool sound = true;
    // A malformed record stops all later records and sections, since the next record's start is
    // then unknown.
    for (int section = 0; section < 4 && sound; ++section) {
        if (counts[section] == 0)
            continue;
        // The group's length is unknown until its records are read, so it is filled in after the
        // loop.
        Field& group = AddLabel(layer, "", sections[section], pos, 0);
        const std::size_t groupStart = pos;
        for (unsigned i = 0; i < counts[section] && sound; ++i) {
            // The summary names the questions and the answers, as users read them.
            std::string ignored;
            // Questions and answers feed the summary. Authority and additional records write into
            // a scratch string that is dropped.
            sound = DissectRecord(b, message, messageEnd, pos, group, section == 0, multicast,
                                  section <= 1 ? summary : ignored);
        }
        group.Length = static_cast<std::uint32_t>(pos - groupStart);
    }
    const unsigned rcode = flags & 15;
    std::string info = opcode == 0 ? "Standard query" : "Query opcode " + std::to_string(opcode);
    if (response)
        info += " response";
    info += " " + Hex(id, 4);
    // Reply code 0 adds nothing. Code 1 reads "Format error", codes 2 to 5 come from the table,
    // and 6 or more read just "Error".
    if (response && rcode != 0) {
        static const char* const rcodes[] = {"No error",     "Server failure",  "Server failure",
                                             "No such name", "Not implemented", "Refused"};
        info += std::string(" ") + (rcode == 1  ? "Format error"
                                    : rcode < 6 ? rcodes[rcode]
                                                : "Error");
    }
    info += summary;
    // Any layer name other than "dns" or "mdns" is reported as LLMNR.
    state.SetInfo(layerName == "dns" ? "DNS" : layerName == "mdns" ? "MDNS" : "LLMNR", info);
    return true;
}

}  // namespace quillon
