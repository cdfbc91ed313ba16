// TCP and UDP: ports, numbers, flags, options, checksums; and the application protocol above
// them, chosen by port and by the shape of the bytes.
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// True when either of the two ports equals `port`, so a service is matched in both directions.
bool Either(std::uint16_t a, std::uint16_t b, std::uint16_t port) {
    return a == port || b == port;
}

// Whether `bytes` at `start` open a TLS record: a known content type and a 3.x version.
bool LooksLikeTls(const ByteView& b, std::size_t start, std::size_t end) {
    // A TLS record header is five bytes: a type from 20 to 24, then a major version of 3 and a
    // minor version of 4 or less. For example, 16 03 01 passes as type 22, version 3.1.
    if (end - start < 5)
        return false;
    const std::uint8_t type = b.U8(start);
    return type >= 20 && type <= 24 && b.U8(start + 1) == 3 && b.U8(start + 2) <= 4;
}

// Tries each application dissector in a fixed order, and a false result falls through to the next.
// Over TCP the order is DNS on port 53, then TLS by byte shape, then HTTP, which always gets the
// rest. Over UDP the order is DNS, mDNS and LLMNR by port, then DHCP on 67 or 68, then NTP on 123,
// and QUIC takes everything left.
void DissectApplication(DissectState& state, std::uint16_t source, std::uint16_t destination,
                        std::size_t start, std::size_t end, bool tcp) {
    // An empty payload adds no application layer.
    if (start >= end)
        return;
    if (tcp) {
        if (Either(source, destination, 53) && DissectDns(state, start, end, true, "dns"))
            return;
        if (LooksLikeTls(state.Bytes, start, end) && DissectTls(state, start, end))
            return;
        DissectHttp(state, start, end);
        return;
    }
    if (Either(source, destination, 53) && DissectDns(state, start, end, false, "dns"))
        return;
    if (Either(source, destination, 5353) && DissectDns(state, start, end, false, "mdns"))
        return;
    if (Either(source, destination, 5355) && DissectDns(state, start, end, false, "llmnr"))
        return;
    if ((Either(source, destination, 67) || Either(source, destination, 68)) &&
        DissectDhcp(state, start, end))
        return;
    // NTP's result is not checked, so port 123 never falls through to QUIC.
    if (source == 123 || destination == 123) {
        DissectNtp(state, start, end);
        return;
    }
    DissectQuic(state, start, end);
}

// Index i names bit i of the 9-bit flags value, from FIN at bit 0 to AE at bit 8; FlagFields runs
// in the same order.
const char* const FlagNames[] = {"FIN", "SYN", "RST", "PSH", "ACK", "URG", "ECE", "CWR", "AE"};
const char* const FlagFields[] = {"tcp.flags.fin",  "tcp.flags.syn", "tcp.flags.reset",
                                  "tcp.flags.push", "tcp.flags.ack", "tcp.flags.urg",
                                  "tcp.flags.ece",  "tcp.flags.cwr", "tcp.flags.ae"};

// Walks the kind-length-value options in [start, end) under one "tcp.options" label. It appends
// short texts such as " MSS=1460" or " WS=128" to `summary`, which DissectTcp puts at the end of
// the info line.
void DissectTcpOptions(DissectState& state, Field& layer, std::size_t start, std::size_t end,
                       std::string& summary) {
    const ByteView& b = state.Bytes;
    Field& options =
        AddLabel(layer, "tcp.options", "Options: (" + std::to_string(end - start) + " bytes)",
                 start, end - start);
    ByteReader reader(b, start, end);
    while (reader.Left() > 0) {
        const std::size_t at = reader.Pos();
        std::uint8_t kind = 0;
        // This read cannot fail because Left() was checked above.
        reader.U8(kind);
        // End of Option List stops the walk, so any bytes after it get no field.
        if (kind == 0) {
            AddNumber(options, "tcp.option_kind", "TCP Option - End of Option List (EOL)", 0, at,
                      1);
            break;
        }
        // NOP is a single byte with no length byte.
        if (kind == 1) {
            AddNumber(options, "tcp.option_kind", "TCP Option - No-Operation (NOP)", 1, at, 1);
            continue;
        }
        std::uint8_t length = 0;
        // The length counts the kind and length bytes too, so it must be at least 2, and Skip
        // fails when the body would pass `end`. The options already added stay, and the malformed
        // mark covers from this option to the end.
        if (!reader.U8(length) || length < 2 || !reader.Skip(length - 2u)) {
            AddMalformed(options, "TCP option " + std::to_string(kind) + " runs past the header",
                         at, end);
            return;
        }
        const std::size_t body = at + 2;
        const std::size_t bodyLength = length - 2u;
        // A known kind whose body has the expected size ends in `continue`. A size mismatch or an
        // unknown kind takes `break` and is shown generically below.
        switch (kind) {
            case 2: {
                if (bodyLength != 2)
                    break;
                Field& o = AddNumber(options, "tcp.option_kind",
                                     "TCP Option - Maximum segment size", 2, at, length);
                AddNumber(o, "tcp.options.mss_val", "MSS Value", b.U16(body), body, 2);
                summary += " MSS=" + std::to_string(b.U16(body));
                continue;
            }
            case 3: {
                if (bodyLength != 1)
                    break;
                Field& o = AddNumber(options, "tcp.option_kind", "TCP Option - Window scale", 3, at,
                                     length);
                const std::uint8_t shift = b.U8(body);
                AddNumber(o, "tcp.options.wscale.shift", "Shift count", shift, body, 1);
                // The multiplier is 2^shift, capped at 2^14. For example, shift 7 gives 128, and
                // shift 20 gives 16384.
                AddNumber(o, "tcp.options.wscale.multiplier", "Multiplier",
                          shift < 15 ? 1u << shift : 1u << 14, body, 1);
                summary += " WS=" + std::to_string(shift < 15 ? 1u << shift : 1u << 14);
                continue;
            }
            // This kind is accepted whatever its length.
            case 4: {
                Field& o = AddNumber(options, "tcp.option_kind", "TCP Option - SACK permitted", 4,
                                     at, length);
                AddNumber(o, "tcp.options.sack_perm", "SACK permitted", 1, at, length, "True");
                summary += " SACK_PERM";
                continue;
            }
            case 5: {
                // Each SACK block is two 32-bit edges, 8 bytes in all. A 16-byte body gives two
                // blocks, and an empty body gives none.
                if (bodyLength % 8 != 0)
                    break;
                Field& o =
                    AddNumber(options, "tcp.option_kind", "TCP Option - SACK", 5, at, length);
                for (std::size_t i = 0; i < bodyLength; i += 8) {
                    // The 32-bit edge is built from two big-endian 16-bit reads, high half first;
                    // the timestamps below are built the same way.
                    const std::uint32_t left =
                        static_cast<std::uint32_t>(b.U16(body + i)) << 16 | b.U16(body + i + 2);
                    const std::uint32_t right =
                        static_cast<std::uint32_t>(b.U16(body + i + 4)) << 16 | b.U16(body + i + 6);
                    AddNumber(o, "tcp.options.sack_le", "left edge", left, body + i, 4);
                    AddNumber(o, "tcp.options.sack_re", "right edge", right, body + i + 4, 4);
                }
                continue;
            }
            case 8: {
                if (bodyLength != 8)
                    break;
                Field& o =
                    AddNumber(options, "tcp.option_kind", "TCP Option - Timestamps", 8, at, length);
                const std::uint32_t value =
                    static_cast<std::uint32_t>(b.U16(body)) << 16 | b.U16(body + 2);
                const std::uint32_t echo =
                    static_cast<std::uint32_t>(b.U16(body + 4)) << 16 | b.U16(body + 6);
                AddNumber(o, "tcp.options.timestamp.tsval", "Timestamp value", value, body, 4);
                AddNumber(o, "tcp.options.timestamp.tsecr", "Timestamp echo reply", echo, body + 4,
                          4);
                summary += " TSval=" + std::to_string(value) + " TSecr=" + std::to_string(echo);
                continue;
            }
            default:
                break;
        }
        // Reached by unknown kinds and by kinds 2, 3, 5 and 8 when their body size was wrong.
        Field& o = AddNumber(options, "tcp.option_kind",
                             "TCP Option - Kind " + std::to_string(kind), kind, at, length);
        AddNumber(o, "tcp.option_len", "Length", length, at + 1, 1);
        // Only these four kinds have size checks above, so landing here with one of them means its
        // length did not match.
        if (kind == 2 || kind == 3 || kind == 5 || kind == 8)
            AddMalformed(o, "option length " + std::to_string(length) + " is wrong", at,
                         at + length);
    }
}

// Builds a text key "source sport destination dport" for one direction of a flow. The ack side
// builds the swapped key, so its base comes from the opposite direction.
std::string FlowKey(const DissectState& state, std::uint16_t source, std::uint16_t destination) {
    return state.Source + ' ' + std::to_string(source) + ' ' + state.Destination + ' ' +
           std::to_string(destination);
}

// Whether the transport checksum over [start, end) with the pseudo-header is right; only asked
// when the whole segment arrived.
bool ChecksumGood(const DissectState& state, std::size_t start, std::size_t end) {
    // Adds the segment length, split into its 16-bit halves, to the pseudo-header sum. It then
    // ones'-complement-sums the bytes and folds the result. A correct checksum folds to 0xFFFF.
    const std::uint32_t length = static_cast<std::uint32_t>(end - start);
    std::uint32_t sum = state.PseudoSum + (length >> 16) + (length & 0xFFFF);
    return Fold(OnesSum(state.Bytes, start, end, sum)) == 0xFFFF;
}

}  // namespace

// Decodes the fixed 20-byte header, adds relative or raw sequence and ack numbers, the flags, the
// checksum and any options, sets the info line, and hands a complete, non-empty payload to
// DissectApplication.
void DissectTcp(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    Field& layer = state.NewLayer("tcp", "Transmission Control Protocol", start, end - start);
    // With Depth above 0, a quoted segment of 8 to 19 bytes shows only its ports and raw sequence
    // number, with no malformed mark.
    if (end - start < 20 && state.Depth > 0 && end - start >= 8) {
        // An ICMP error need carry only the first eight bytes of the segment: nothing is wrong.
        AddNumber(layer, "tcp.srcport", "Source Port", b.U16(start), start, 2);
        AddNumber(layer, "tcp.dstport", "Destination Port", b.U16(start + 2), start + 2, 2);
        const std::uint32_t raw =
            static_cast<std::uint32_t>(b.U16(start + 4)) << 16 | b.U16(start + 6);
        AddNumber(layer, "tcp.seq_raw", "Sequence Number (raw)", raw, start + 4, 4);
        return;
    }
    if (end - start < 20) {
        AddMalformed(layer, "TCP header cut short", start, end);
        state.SetInfo("TCP", "Malformed: TCP header cut short");
        return;
    }
    const std::uint16_t source = b.U16(start);
    const std::uint16_t destination = b.U16(start + 2);
    const std::uint32_t seq = static_cast<std::uint32_t>(b.U16(start + 4)) << 16 | b.U16(start + 6);
    const std::uint32_t ack =
        static_cast<std::uint32_t>(b.U16(start + 8)) << 16 | b.U16(start + 10);
    // The data offset is the high nibble of byte 12, counted in 32-bit words. For example, 0x80
    // gives 8 × 4 = 32 bytes, of which 12 are options.
    const std::size_t headerLength = (b.U8(start + 12) >> 4) * 4u;
    // The low nine bits of bytes 12–13 hold the flags: AE is the low bit of byte 12, and byte 13
    // holds CWR down to FIN.
    const unsigned flags = b.U16(start + 12) & 0x1FF;
    const std::uint16_t window = b.U16(start + 14);
    const bool syn = flags & 2;
    const bool hasAck = flags & 16;

    // Without the connection's context only a SYN knows its base (it is the base); any other
    // segment reads as the raw numbers, which are true, rather than as 0, which would not be.
    const bool withContext = state.Context && state.Depth == 0;
    std::uint32_t seqBase = syn ? seq : 0;
    std::uint32_t ackBase = 0;
    const bool seqRelative = withContext || syn;
    const bool ackRelative = withContext;
    if (withContext) {
        seqBase = state.Context->SequenceBase(FlowKey(state, source, destination), seq, syn);
        if (hasAck) {
            const std::string reverse = state.Destination + ' ' + std::to_string(destination) +
                                        ' ' + state.Source + ' ' + std::to_string(source);
            ackBase = state.Context->AcknowledgementBase(reverse, ack);
        }
    }
    // Unsigned subtraction wraps modulo 2^32. For example, seq 5 with base 0xFFFFFFFE gives 7.
    const std::uint32_t relativeSeq = seq - seqBase;
    const std::uint32_t relativeAck = ack - ackBase;
    layer.Text += ", Src Port: " + std::to_string(source) +
                  ", Dst Port: " + std::to_string(destination) +
                  ", Seq: " + std::to_string(relativeSeq);
    AddNumber(layer, "tcp.srcport", "Source Port", source, start, 2);
    AddNumber(layer, "tcp.dstport", "Destination Port", destination, start + 2, 2);
    // Each port is added twice, once on its own field and once on "tcp.port", so one field matches
    // either end.
    AddNumber(layer, "tcp.port", "Source or Destination Port", source, start, 2);
    AddNumber(layer, "tcp.port", "Source or Destination Port", destination, start + 2, 2);
    AddNumber(layer, "tcp.seq", "Sequence Number", relativeSeq, start + 4, 4,
              std::to_string(relativeSeq) +
                  (seqRelative ? "    (relative sequence number)" : "    (raw sequence number)"));
    AddNumber(layer, "tcp.seq_raw", "Sequence Number (raw)", seq, start + 4, 4);
    // Without the ACK flag the field carries nothing, and reads as 0.
    AddNumber(layer, "tcp.ack", "Acknowledgment Number", hasAck ? relativeAck : 0, start + 8, 4,
              hasAck ? std::to_string(relativeAck) +
                           (ackRelative ? "    (relative ack number)" : "    (raw ack number)")
                     : "0 (the ACK flag is not set)");
    AddNumber(layer, "tcp.ack_raw", "Acknowledgment number (raw)", ack, start + 8, 4);
    AddNumber(layer, "tcp.hdr_len", "Header Length", headerLength, start + 12, 1,
              std::to_string(headerLength) + " bytes (" + std::to_string(headerLength / 4) + ")");
    std::string names;
    for (unsigned i = 0; i < 9; ++i) {
        if (flags & (1u << i))
            names += (names.empty() ? "" : ", ") + std::string(FlagNames[i]);
    }
    Field& flagField = AddNumber(layer, "tcp.flags", "Flags", flags, start + 12, 2,
                                 Hex(flags, 3) + " (" + names + ")");
    // The flag children are listed from bit 8 down, AE first and FIN last.
    for (int i = 8; i >= 0; --i) {
        AddNumber(flagField, FlagFields[i], FlagNames[i], (flags >> i) & 1, start + 12, 2,
                  flags & (1u << i) ? "Set" : "Not set");
    }
    AddNumber(layer, "tcp.window_size_value", "Window", window, start + 14, 2);
    const std::uint16_t checksum = b.U16(start + 16);
    // The checksum is computed only when the header length is valid and fits the captured bytes.
    // It runs over [start, end), so `end` must be the end of the segment.
    const bool whole = headerLength >= 20 && headerLength <= end - start;
    // When the header does not fit, the payload offset lands on `end`, which makes the segment
    // length 0.
    std::size_t payload = start + (whole ? headerLength : end - start);
    const std::size_t segmentLength = payload <= end ? end - payload : 0;
    if (whole) {
        const bool good = ChecksumGood(state, start, end);
        Field& sum = AddNumber(layer, "tcp.checksum", "Checksum", checksum, start + 16, 2,
                               Hex(checksum, 4) + (good ? " [correct]" : " [incorrect]"));
        AddText(sum, "tcp.checksum.status", "Checksum Status", good ? "Good" : "Bad", start + 16,
                2);
    } else {
        AddNumber(layer, "tcp.checksum", "Checksum", checksum, start + 16, 2, Hex(checksum, 4));
    }
    AddNumber(layer, "tcp.urgent_pointer", "Urgent Pointer", b.U16(start + 18), start + 18, 2);
    std::string optionSummary;
    // The malformed checks are exclusive and run in order: below 20 first, then past the segment.
    // Options are parsed only for a whole header longer than 20 bytes.
    if (headerLength < 20) {
        AddMalformed(layer, "header length " + std::to_string(headerLength) + " below 20",
                     start + 12, start + 13);
    } else if (!whole) {
        AddMalformed(layer, "header length " + std::to_string(headerLength) + " beyond the segment",
                     start + 12, end);
    } else if (headerLength > 20) {
        DissectTcpOptions(state, layer, start + 20, start + headerLength, optionSummary);
    }
    // A zero-width field placed at the payload offset.
    AddNumber(layer, "tcp.len", "TCP Segment Len", segmentLength, payload, 0);
    std::string info = std::to_string(source) + " \u2192 " + std::to_string(destination) + " [" +
                       names + "] Seq=" + std::to_string(relativeSeq);
    if (hasAck)
        info += " Ack=" + std::to_string(relativeAck);
    info +=
        " Win=" + std::to_string(window) + " Len=" + std::to_string(segmentLength) + optionSummary;
    state.SetInfo("TCP", info);
    // Payload is dissected only when the header is whole and at least one byte follows it.
    if (whole && segmentLength > 0)
        DissectApplication(state, source, destination, payload, end, true);
}

// Decodes the 8-byte header and checks the length and checksum. It then passes [start + 8,
// datagramEnd) to DissectApplication, but only when the length field fits.
void DissectUdp(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    Field& layer = state.NewLayer("udp", "User Datagram Protocol", start, end - start);
    if (end - start < 8) {
        AddMalformed(layer, "UDP header cut short", start, end);
        state.SetInfo("UDP", "Malformed: UDP header cut short");
        return;
    }
    const std::uint16_t source = b.U16(start);
    const std::uint16_t destination = b.U16(start + 2);
    const std::uint16_t length = b.U16(start + 4);
    const std::uint16_t checksum = b.U16(start + 6);
    layer.Text +=
        ", Src Port: " + std::to_string(source) + ", Dst Port: " + std::to_string(destination);
    AddNumber(layer, "udp.srcport", "Source Port", source, start, 2);
    AddNumber(layer, "udp.dstport", "Destination Port", destination, start + 2, 2);
    AddNumber(layer, "udp.port", "Source or Destination Port", source, start, 2);
    AddNumber(layer, "udp.port", "Source or Destination Port", destination, start + 2, 2);
    AddNumber(layer, "udp.length", "Length", length, start + 4, 2);
    std::size_t datagramEnd = end;
    // The length includes the 8-byte header. A length of 20 over 26 captured bytes trims
    // datagramEnd to start + 20, so the 6 trailing bytes are neither summed nor dissected.
    bool lengthGood = length >= 8 && length <= end - start;
    // In a quoted datagram, `lengthGood` stays false and datagramEnd stays `end`, so no checksum
    // is computed and no application layer is added.
    if (!lengthGood && state.Depth > 0 && length > end - start) {
        // The datagram inside an ICMP error may be cut short; nothing is wrong with it.
        AddLabel(layer, "", "[Only the first bytes of the datagram came back in the error]", start,
                 end - start);
    } else if (!lengthGood) {
        AddMalformed(layer, "length " + std::to_string(length) + " does not fit the datagram",
                     start + 4, start + 6);
    } else {
        datagramEnd = start + length;
    }
    // Over IPv4, a zero checksum is shown as ignored and not checked. Over any other version, zero
    // goes through the normal check.
    if (checksum == 0 && state.Version == 4) {
        AddNumber(layer, "udp.checksum", "Checksum", 0, start + 6, 2,
                  "0x0000 [zero-value ignored]");
    } else if (lengthGood) {
        const bool good = ChecksumGood(state, start, datagramEnd);
        Field& sum = AddNumber(layer, "udp.checksum", "Checksum", checksum, start + 6, 2,
                               Hex(checksum, 4) + (good ? " [correct]" : " [incorrect]"));
        AddText(sum, "udp.checksum.status", "Checksum Status", good ? "Good" : "Bad", start + 6, 2);
    } else {
        AddNumber(layer, "udp.checksum", "Checksum", checksum, start + 6, 2, Hex(checksum, 4));
    }
    // Len is the payload size, datagramEnd - start - 8. When the length field was rejected, it
    // counts all captured bytes after the header.
    state.SetInfo("UDP", std::to_string(source) + " \u2192 " + std::to_string(destination) +
                             " Len=" + std::to_string(datagramEnd - start - 8));
    if (lengthGood)
        DissectApplication(state, source, destination, start + 8, datagramEnd, false);
}

}  // namespace quillon
