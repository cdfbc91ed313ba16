// IPv6: the fixed header, each extension header, and the fragment header.
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// Names the next-header values that this file walks or dispatches, plus ESP and No Next Header;
// the rest read "Unknown".
const char* NextHeaderName(std::uint8_t next) {
    switch (next) {
        case 0:
            return "IPv6 Hop-by-Hop Option";
        case 6:
            return "TCP";
        case 17:
            return "UDP";
        case 43:
            return "Routing Header for IPv6";
        case 44:
            return "Fragment Header for IPv6";
        case 50:
            return "Encap Security Payload";
        case 51:
            return "Authentication Header";
        case 58:
            return "ICMPv6";
        case 59:
            return "No Next Header for IPv6";
        case 60:
            return "Destination Options for IPv6";
        default:
            return "Unknown";
    }
}

// Pad1 (type 0) is one byte. Every other option is type, length and `length` data bytes, with the
// length counting only the data, so PadN with length 2 spans 4 bytes. The first option that
// overruns the header ends the list.
void DissectTlvOptions(DissectState& state, Field& header, std::size_t start, std::size_t end) {
    ByteReader reader(state.Bytes, start, end);
    while (reader.Left() > 0) {
        const std::size_t at = reader.Pos();
        std::uint8_t type = 0;
        reader.U8(type);
        if (type == 0) {
            AddNumber(header, "ipv6.opt.type", "Pad1", type, at, 1);
            continue;
        }
        std::uint8_t length = 0;
        if (!reader.U8(length) || !reader.Skip(length)) {
            AddMalformed(header, "option runs past the header", at, end);
            return;
        }
        const char* name = type == 1 ? "PadN" : type == 5 ? "Router Alert" : "Option";
        Field& option = AddNumber(header, "ipv6.opt.type", name, type, at, 2u + length);
        AddNumber(option, "ipv6.opt.length", "Length", length, at + 1, 1);
    }
}

}  // namespace

// Needs the 40-byte fixed header. The fields, addresses and state are filled in first; then
// extension headers are walked until an upper-layer protocol is reached, which is dissected unless
// a fragment header intervened.
void DissectIpv6(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    Field& layer = state.NewLayer("ipv6", "Internet Protocol Version 6", start, end - start);
    if (end - start < 40) {
        AddMalformed(layer, "IPv6 header cut short", start, end);
        state.SetInfo("IPv6", "Malformed: IPv6 header cut short");
        return;
    }
    // The first 32 bits are the version (4 bits), traffic class (8) and flow label (20). Shifting
    // right by 20 and narrowing to 8 bits drops the version, so 0x6B800000 gives class 0xB8.
    const std::uint32_t first = static_cast<std::uint32_t>(b.U16(start)) << 16 | b.U16(start + 2);
    const std::uint16_t payloadLength = b.U16(start + 4);
    std::uint8_t next = b.U8(start + 6);
    const std::string source = Ipv6Text(b, start + 8);
    const std::string destination = Ipv6Text(b, start + 24);
    layer.Text += ", Src: " + source + ", Dst: " + destination;
    AddNumber(layer, "ipv6.version", "Version", 6, start, 1);
    const std::uint8_t trafficClass = static_cast<std::uint8_t>(first >> 20);
    Field& tc = AddNumber(layer, "ipv6.tclass", "Traffic Class", trafficClass, start, 2,
                          Hex(trafficClass, 2));
    AddNumber(tc, "ipv6.tclass.dscp", "Differentiated Services Codepoint", trafficClass >> 2, start,
              2);
    AddNumber(tc, "ipv6.tclass.ecn", "Explicit Congestion Notification", trafficClass & 3, start,
              2);
    AddNumber(layer, "ipv6.flow", "Flow Label", first & 0xFFFFF, start + 1, 3,
              Hex(first & 0xFFFFF, 5));
    AddNumber(layer, "ipv6.plen", "Payload Length", payloadLength, start + 4, 2);
    AddNumber(layer, "ipv6.nxt", "Next Header", next, start + 6, 1,
              std::string(NextHeaderName(next)) + " (" + std::to_string(next) + ")");
    AddNumber(layer, "ipv6.hlim", "Hop Limit", b.U8(start + 7), start + 7, 1);
    AddText(layer, "ipv6.src", "Source Address", source, start + 8, 16);
    AddText(layer, "ipv6.dst", "Destination Address", destination, start + 24, 16);
    state.Version = 6;
    state.Source = source;
    state.Destination = destination;

    // A payload length shorter than the capture trims link-layer padding. A longer one is flagged,
    // and the captured end is kept.
    std::size_t datagramEnd = end;
    if (start + 40 + payloadLength < end)
        datagramEnd = start + 40 + payloadLength;
    else if (start + 40 + payloadLength > end && payloadLength != 0)
        AddMalformed(layer, "payload length beyond the bytes that arrived", start + 4, start + 6);
    std::size_t at = start + 40;
    bool fragment = false;
    // Extension headers, each at most once in a sound datagram; a bound keeps a loop finite.
    for (int count = 0; count < 16; ++count) {
        // Only hop-by-hop, routing, fragment, destination options and AH are walked. Any other
        // value, ESP included, ends the walk.
        if (next != 0 && next != 43 && next != 44 && next != 60 && next != 51)
            break;
        ByteReader reader(b, at, datagramEnd);
        std::uint8_t following = 0, lengthUnits = 0;
        // The next-header and length bytes are read for every header, including the fragment
        // header, whose second byte is not a length.
        if (!reader.U8(following) || !reader.U8(lengthUnits)) {
            AddMalformed(layer, "extension header cut short", at, datagramEnd);
            state.SetInfo("IPv6", "Malformed: extension header cut short");
            return;
        }
        // A fragment header is always 8 bytes. AH counts 4-byte units plus 2, and the rest count
        // 8-byte units plus 1. For example, hop-by-hop with units 0 spans 8 bytes, and AH with
        // units 4 spans 24.
        const std::size_t length = next == 44   ? 8u
                                   : next == 51 ? (lengthUnits + 2u) * 4u
                                                : (lengthUnits + 1u) * 8u;
        if (!ByteReader(b, at, datagramEnd).Has(length)) {
            AddMalformed(layer, std::string(NextHeaderName(next)) + " runs past the datagram", at,
                         datagramEnd);
            state.SetInfo("IPv6", "Malformed: extension header cut short");
            return;
        }
        Field& header = AddLabel(layer, "", NextHeaderName(next), at, length);
        AddNumber(header, "ipv6.nxt", "Next Header", following, at, 1,
                  std::string(NextHeaderName(following)) + " (" + std::to_string(following) + ")");
        if (next == 44) {
            // The offset is the top 13 bits and More fragments is bit 0. The mask 0xFFF9 skips the
            // two reserved bits, so a header with offset 0 and More clear does not mark the
            // datagram as a fragment.
            const std::uint16_t offsetAndFlags = b.U16(at + 2);
            AddNumber(header, "ipv6.fragment.offset", "Offset", offsetAndFlags >> 3, at + 2, 2);
            AddNumber(header, "ipv6.fragment.more", "More Fragments", offsetAndFlags & 1, at + 3, 1,
                      offsetAndFlags & 1 ? "Yes" : "No");
            const std::uint32_t ident =
                static_cast<std::uint32_t>(b.U16(at + 4)) << 16 | b.U16(at + 6);
            AddNumber(header, "ipv6.fragment.id", "Identification", ident, at + 4, 4,
                      Hex(ident, 8));
            fragment = fragment || (offsetAndFlags & 0xFFF9) != 0;
        } else if (next == 43) {
            AddNumber(header, "ipv6.routing.type", "Type", b.U8(at + 2), at + 2, 1);
            AddNumber(header, "ipv6.routing.segleft", "Segments Left", b.U8(at + 3), at + 3, 1);
        } else if (next == 0 || next == 60) {
            AddNumber(header, next == 0 ? "ipv6.hopopts.len" : "ipv6.dstopts.len", "Length",
                      lengthUnits, at + 1, 1);
            // Options fill the header after its next-header and length bytes.
            DissectTlvOptions(state, header, at + 2, at + length);
        }
        next = following;
        at += length;
    }
    // After 16 headers the walk stops, and `next` may still name an extension header. It is
    // recorded as the protocol anyway and then matches no case below.
    state.Protocol = next;
    // The pseudo-header: both addresses, the upper-layer protocol (the length comes later).
    state.PseudoSum = OnesSum(b, start + 8, start + 40, next);
    state.SetInfo("IPv6", NextHeaderName(next));
    // Any fragment, even the first, stops here without transport dissection.
    if (fragment) {
        state.SetInfo("IPv6", "IPv6 fragment (" + std::string(NextHeaderName(next)) + ")");
        return;
    }
    switch (next) {
        case 6:
            DissectTcp(state, at, datagramEnd);
            break;
        case 17:
            DissectUdp(state, at, datagramEnd);
            break;
        case 58:
            DissectIcmpv6(state, at, datagramEnd);
            break;
        default:
            break;
    }
}

}  // namespace quillon
