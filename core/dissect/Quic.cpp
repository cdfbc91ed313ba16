// QUIC: long headers (version, connection IDs, packet type), and the client's Initial decrypted
// with the version's initial keys so that its ClientHello shows.
#include <string>
#include <vector>

#include "core/dissect/DissectParts.h"
#include "core/dissect/QuicInitial.h"

namespace quillon {

namespace {

// Beyond this the CRYPTO data of one packet is not put together (a ClientHello is far smaller).
constexpr std::uint64_t MaxCryptoBytes = 1u << 16;

// Only the low two type bits index the table, so any value stays within its four names.
const char* PacketTypeName(unsigned type) {
    static const char* const names[] = {"Initial", "0-RTT", "Handshake", "Retry"};
    return names[type & 3];
}

// The frames of a decrypted Initial under `parent`; CRYPTO data from offset 0 on goes to the
// handshake reader. Returns the handshake summary.
std::string DissectFrames(const std::vector<std::uint8_t>& payload, const Placement& place,
                          Field& parent, std::string& serverName, std::string& frameList) {
    // Offsets here are within the decrypted payload. They pass through place.Offset and
    // place.Length before going into fields.
    ByteView data(payload.data(), payload.size());
    ByteReader r(data, 0, data.size());
    // `crypto` collects stream bytes by offset, and `have` marks which of them have arrived, so
    // frames may come in any order.
    std::vector<std::uint8_t> crypto;
    std::vector<bool> have;
    std::size_t paddings = 0;
    // Each frame name is added once, after a comma. The check is a substring search over the list
    // built so far.
    auto addFrameName = [&frameList](const char* name) {
        if (frameList.find(name) == std::string::npos)
            frameList += std::string(", ") + name;
    };
    while (r.Left() > 0) {
        const std::size_t at = r.Pos();
        std::uint64_t type = 0;
        // The loop runs only while bytes are left, so the type read is not checked.
        r.VarInt(type);
        // A run of zero bytes becomes one PADDING field whose count includes the first byte, so
        // three zeros give "3".
        if (type == 0) {
            ++paddings;
            while (r.Left() > 0 && data.U8(r.Pos()) == 0) {
                r.Skip(1);
                ++paddings;
            }
            AddNumber(parent, "quic.frame_type", "PADDING Length", paddings, place.Offset(at),
                      place.Length(paddings), std::to_string(paddings));
            addFrameName("PADDING");
            paddings = 0;
            continue;
        }
        if (type == 1) {
            AddNumber(parent, "quic.frame_type", "Frame Type", 1, place.Offset(at), place.Length(1),
                      "PING (0x01)");
            addFrameName("PING");
            continue;
        }
        // Each extra range is a gap and a length. Type 3 adds three more counts. Every read either
        // consumes bytes or fails, so a huge range count cannot run past the payload.
        if (type == 2 || type == 3) {
            std::uint64_t largest = 0, delay = 0, ranges = 0, first = 0, value = 0;
            bool ok = r.VarInt(largest) && r.VarInt(delay) && r.VarInt(ranges) && r.VarInt(first);
            for (std::uint64_t i = 0; ok && i < ranges; ++i)
                ok = r.VarInt(value) && r.VarInt(value);
            for (int i = 0; ok && type == 3 && i < 3; ++i)
                ok = r.VarInt(value);
            if (!ok) {
                AddMalformed(parent, "ACK frame cut short", place.Offset(at),
                             place.Offset(data.size()));
                break;
            }
            Field& ack = AddNumber(parent, "quic.frame_type", "Frame Type", type, place.Offset(at),
                                   place.Length(r.Pos() - at), "ACK (" + Hex(type, 2) + ")");
            AddNumber(ack, "quic.ack.largest_acknowledged", "Largest Acknowledged", largest,
                      place.Offset(at), place.Length(r.Pos() - at));
            addFrameName("ACK");
            continue;
        }
        if (type == 6) {
            std::uint64_t offset = 0, length = 0;
            ByteView bytes;
            // The length is compared with the bytes left before the cast, so a large 64-bit value
            // cannot be cut down to a small size_t.
            if (!r.VarInt(offset) || !r.VarInt(length) || length > r.Left() ||
                !r.Take(static_cast<std::size_t>(length), bytes)) {
                AddMalformed(parent, "CRYPTO frame cut short", place.Offset(at),
                             place.Offset(data.size()));
                break;
            }
            Field& frame = AddNumber(parent, "quic.frame_type", "Frame Type", 6, place.Offset(at),
                                     place.Length(r.Pos() - at), "CRYPTO (0x06)");
            AddNumber(frame, "quic.crypto.offset", "Offset", offset, place.Offset(at),
                      place.Length(r.Pos() - at));
            AddNumber(frame, "quic.crypto.length", "Length", length, place.Offset(at),
                      place.Length(r.Pos() - at));
            addFrameName("CRYPTO");
            // Only data ending at or below MaxCryptoBytes is kept. The buffer grows to offset +
            // length, and overlapping frames overwrite each other.
            if (offset + length <= MaxCryptoBytes) {
                if (crypto.size() < offset + length) {
                    crypto.resize(static_cast<std::size_t>(offset + length));
                    have.resize(crypto.size(), false);
                }
                for (std::size_t i = 0; i < length; ++i) {
                    crypto[static_cast<std::size_t>(offset) + i] = bytes.data()[i];
                    have[static_cast<std::size_t>(offset) + i] = true;
                }
            }
            continue;
        }
        if (type == 0x1c || type == 0x1d) {
            std::uint64_t code = 0, frameType = 0, reasonLength = 0;
            // Type 0x1c carries the type of the frame that caused the close; 0x1d does not.
            if (!r.VarInt(code) || (type == 0x1c && !r.VarInt(frameType)) ||
                !r.VarInt(reasonLength) || reasonLength > r.Left() ||
                !r.Skip(static_cast<std::size_t>(reasonLength))) {
                AddMalformed(parent, "CONNECTION_CLOSE frame cut short", place.Offset(at),
                             place.Offset(data.size()));
                break;
            }
            Field& frame =
                AddNumber(parent, "quic.frame_type", "Frame Type", type, place.Offset(at),
                          place.Length(r.Pos() - at), "CONNECTION_CLOSE (" + Hex(type, 2) + ")");
            AddNumber(frame, "quic.cc.error_code", "Error code", code, place.Offset(at),
                      place.Length(r.Pos() - at));
            addFrameName("CONNECTION_CLOSE");
            continue;
        }
        // Any other frame type ends parsing, and frames read so far stay.
        AddMalformed(parent, "frame type " + Hex(type, 2) + " has no place in an Initial",
                     place.Offset(at), place.Offset(data.size()));
        break;
    }
    // Only the gap-free run from offset 0 is handed on. Frames covering 0–99 and 200–299 give 100
    // bytes, and without offset 0 nothing is parsed.
    std::size_t contiguous = 0;
    while (contiguous < have.size() && have[contiguous])
        ++contiguous;
    std::string info;
    if (contiguous > 0) {
        Field& tls = AddLabel(parent, "tls", "TLS (CRYPTO data)", place.Offset(0),
                              place.Length(data.size()));
        Placement inner = place;
        inner.Exact = false;
        serverName = DissectHandshake(ByteView(crypto.data(), contiguous), inner, tls, info);
    }
    return info;
}

}  // namespace

// Returns false, with nothing added, when the bytes are not taken as QUIC. Otherwise it walks up
// to 8 coalesced packets, decrypts each Initial it can, and records the first server name found.
bool DissectQuic(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    // Only long headers of a known version (or version negotiation) are taken as QUIC: other
    // UDP payloads are not mistaken for it.
    const std::uint8_t first = b.U8(start);
    const std::uint32_t version =
        static_cast<std::uint32_t>(b.U16(start + 1)) << 16 | b.U16(start + 3);
    // Accepted input has at least 7 bytes, the long-header bit set, and version 1, version 2, 0
    // (version negotiation), or any version whose top three bytes are FF 00 00.
    if (end - start < 7 || (first & 0x80) == 0 ||
        (version != QuicVersion1 && version != QuicVersion2 && version != 0 &&
         (version & 0xFFFFFF00) != 0xFF000000))
        return false;
    Field& layer = state.NewLayer("quic", "QUIC IETF", start, end - start);
    std::string info;
    std::size_t at = start;
    // A datagram may carry several packets one after the other.
    for (int count = 0; at < end && count < 8; ++count) {
        const std::uint8_t byte0 = b.U8(at);
        // A short header carries no length, so it takes the rest of the datagram and ends the
        // walk.
        if ((byte0 & 0x80) == 0) {
            AddLabel(layer, "", "Protected short-header packet", at, end - at);
            info += info.empty() ? "Protected Payload" : ", Protected Payload";
            break;
        }
        ByteReader r(b, at, end);
        std::uint8_t form = 0, dcidLength = 0, scidLength = 0;
        std::uint32_t packetVersion = 0;
        ByteView dcid, scid;
        r.U8(form);
        // A connection ID over 20 bytes is treated as malformed.
        if (!r.U32(packetVersion) || !r.U8(dcidLength) || dcidLength > 20 ||
            !r.Take(dcidLength, dcid) || !r.U8(scidLength) || scidLength > 20 ||
            !r.Take(scidLength, scid)) {
            AddMalformed(layer, "long header cut short", at, end);
            break;
        }
        // Version 2 turns the type bits by one: Retry 0, Initial 1, 0-RTT 2, Handshake 3.
        const unsigned typeBits = (byte0 >> 4) & 3;
        // For version 2, raw bits 1 map to 0 (Initial) and raw bits 0 map to 3 (Retry); other
        // versions use the bits as they are.
        const unsigned type = packetVersion == QuicVersion2 ? (typeBits + 3) & 3 : typeBits;
        const std::string typeName =
            packetVersion == 0 ? "Version Negotiation" : PacketTypeName(type);
        Field& packet = AddLabel(layer, "", "QUIC " + typeName, at, end - at);
        AddNumber(packet, "quic.header_form", "Header Form", 1, at, 1, "Long Header (1)");
        AddNumber(packet, "quic.fixed_bit", "Fixed Bit", (byte0 >> 6) & 1, at, 1);
        // The raw bits are stored, but the name shown is the mapped one.
        AddNumber(packet, "quic.long.packet_type", "Packet Type", typeBits, at, 1, typeName);
        AddNumber(packet, "quic.version", "Version", packetVersion, at + 1, 4,
                  Hex(packetVersion, 8));
        // Offsets follow from one first byte and a 4-byte version: the DCID length is at +5 and
        // the DCID at +6.
        AddNumber(packet, "quic.dcil", "Destination Connection ID Length", dcidLength, at + 5, 1);
        AddText(packet, "quic.dcid", "Destination Connection ID", HexBytes(dcid), at + 6,
                dcidLength);
        AddNumber(packet, "quic.scil", "Source Connection ID Length", scidLength,
                  at + 6 + dcidLength, 1);
        AddText(packet, "quic.scid", "Source Connection ID", HexBytes(scid), at + 7 + dcidLength,
                scidLength);
        const std::string summary = typeName + ", DCID=" + HexBytes(dcid);
        info += (info.empty() ? "" : ", ") + summary;
        // Version negotiation lists 4-byte versions to the end of the datagram. Fewer than 4
        // trailing bytes are ignored, and the walk ends.
        if (packetVersion == 0) {
            ByteReader v(b, r.Pos(), end);
            std::uint32_t supported = 0;
            while (v.Left() >= 4) {
                const std::size_t where = v.Pos();
                v.U32(supported);
                AddNumber(packet, "quic.supported_version", "Supported Version", supported, where,
                          4, Hex(supported, 8));
            }
            break;
        }
        // Retry has no Length field, so it takes the rest of the datagram and ends the walk.
        if (type == 3) {
            AddLabel(packet, "", "Retry token and integrity tag", r.Pos(), end - r.Pos());
            break;
        }
        if (type == 0) {
            std::uint64_t tokenLength = 0;
            const std::size_t tokenAt = r.Pos();
            // Only Initial packets have a token. The field's span is the bytes consumed minus the
            // token, which is the varint's own size.
            if (!r.VarInt(tokenLength) || tokenLength > r.Left() ||
                !r.Skip(static_cast<std::size_t>(tokenLength))) {
                AddMalformed(packet, "token runs past the datagram", tokenAt, end);
                break;
            }
            AddNumber(packet, "quic.token_length", "Token Length", tokenLength, tokenAt,
                      r.Pos() - tokenAt - tokenLength);
        }
        std::uint64_t length = 0;
        const std::size_t lengthAt = r.Pos();
        // Length covers the packet number and the protected payload. Its end is where the next
        // coalesced packet starts.
        if (!r.VarInt(length) || length > r.Left()) {
            AddMalformed(packet, "Length runs past the datagram", lengthAt, end);
            break;
        }
        AddNumber(packet, "quic.length", "Length", length, lengthAt, r.Pos() - lengthAt);
        const std::size_t pnOffset = r.Pos();
        const std::size_t packetEnd = pnOffset + static_cast<std::size_t>(length);
        // The label first spanned to the datagram's end; now it covers just this packet.
        packet.Length = static_cast<std::uint32_t>(packetEnd - at);
        QuicInitialKeys keys;
        QuicUnprotected clear;
        // Only Initial packets are decrypted, with keys derived from this packet's DCID. If
        // derivation or removing protection fails, the payload is shown as protected.
        if (type == 0 && DeriveQuicInitialKeys(dcid, true, keys, packetVersion) &&
            UnprotectQuicInitial(b.Slice(at, packetEnd), pnOffset - at,
                                 static_cast<std::size_t>(length), keys, clear)) {
            AddNumber(packet, "quic.packet_number", "Packet Number", clear.PacketNumber, pnOffset,
                      clear.PacketNumberLength);
            Placement place;
            // Frame offsets count from the first byte after the packet number, and the placement
            // covers the rest of the packet.
            place.Base = pnOffset + clear.PacketNumberLength;
            place.Whole = packetEnd - place.Base;
            place.Exact = false;
            std::string serverName, frames;
            const std::string hello =
                DissectFrames(clear.Payload, place, packet, serverName, frames);
            info += ", PKN: " + std::to_string(clear.PacketNumber) + frames;
            if (!hello.empty())
                info += " (" + hello + ")";
            // The first server name found is kept, and later packets do not replace it.
            if (!serverName.empty() && state.Out->ServerName.empty())
                state.Out->ServerName = serverName;
        } else {
            AddLabel(packet, "", "Protected Payload", pnOffset, packetEnd - pnOffset);
        }
        at = packetEnd;
    }
    state.SetInfo("QUIC", info);
    return true;
}

// Runs the dissector over the payload alone, with offsets from 0, and returns only the server
// name. If the bytes are not QUIC or no name is found, it returns whatever the new Dissection
// held.
std::string QuicInitialServerName(ByteView payload) {
    Dissection out;
    DissectState state;
    state.Bytes = payload;
    state.Out = &out;
    state.Layers = &out.Layers;
    DissectQuic(state, 0, payload.size());
    return out.ServerName;
}

}  // namespace quillon
