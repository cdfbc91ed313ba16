// TLS: records, and the ClientHello and ServerHello with their versions, cipher suites, server
// name, ALPN and supported versions. The handshake reader also serves QUIC's CRYPTO data.
#include <algorithm>
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// Any value whose two bytes both end in hex A, such as 0x1A1A, counts as reserved rather than
// unknown.
std::string VersionName(std::uint16_t version) {
    switch (version) {
        case 0x0300:
            return "SSL 3.0";
        case 0x0301:
            return "TLS 1.0";
        case 0x0302:
            return "TLS 1.1";
        case 0x0303:
            return "TLS 1.2";
        case 0x0304:
            return "TLS 1.3";
        default:
            if ((version & 0x0F0F) == 0x0A0A)
                return "Reserved (GREASE)";
            return "Unknown";
    }
}

std::string VersionText(std::uint16_t version) {
    return VersionName(version) + " (" + Hex(version, 4) + ")";
}

// Unlisted types fall back to their decimal number, e.g. type 24 gives "Handshake type 24".
std::string HandshakeName(std::uint8_t type) {
    switch (type) {
        case 0:
            return "Hello Request";
        case 1:
            return "Client Hello";
        case 2:
            return "Server Hello";
        case 4:
            return "New Session Ticket";
        case 8:
            return "Encrypted Extensions";
        case 11:
            return "Certificate";
        case 12:
            return "Server Key Exchange";
        case 13:
            return "Certificate Request";
        case 14:
            return "Server Hello Done";
        case 15:
            return "Certificate Verify";
        case 16:
            return "Client Key Exchange";
        case 20:
            return "Finished";
        default:
            return "Handshake type " + std::to_string(type);
    }
}

// GREASE extension types are caught with the same nibble test as versions.
std::string ExtensionName(std::uint16_t type) {
    switch (type) {
        case 0:
            return "server_name";
        case 10:
            return "supported_groups";
        case 11:
            return "ec_point_formats";
        case 13:
            return "signature_algorithms";
        case 16:
            return "application_layer_protocol_negotiation";
        case 21:
            return "padding";
        case 23:
            return "extended_master_secret";
        case 35:
            return "session_ticket";
        case 41:
            return "pre_shared_key";
        case 43:
            return "supported_versions";
        case 45:
            return "psk_key_exchange_modes";
        case 51:
            return "key_share";
        case 57:
            return "quic_transport_parameters";
        case 0xFF01:
            return "renegotiation_info";
        default:
            return (type & 0x0F0F) == 0x0A0A ? "Reserved (GREASE)" : "Unknown";
    }
}

// One extension's body [pos, end) of `data`.
void DissectExtension(const ByteView& data, const Placement& place, Field& ext, std::uint16_t type,
                      std::size_t pos, std::size_t end, bool client, std::string& serverName) {
    // The reader is bounded by end, so when Left() reaches zero, each list stops at this
    // extension's edge.
    ByteReader r(data, pos, end);
    // server_name gets body fields only on the client side. In a ServerHello it shows just type
    // and length.
    if (type == 0 && client) {
        std::uint16_t listLength = 0;
        if (!r.U16(listLength)) {
            AddMalformed(ext, "server name list cut short", place.Offset(pos), place.Offset(end));
            return;
        }
        // The declared list length is shown but not used. The loop runs on the bytes left in the
        // extension instead.
        AddNumber(ext, "tls.handshake.extensions_server_name_list_len", "Server Name list length",
                  listLength, place.Offset(pos), place.Length(2));
        while (r.Left() > 0) {
            const std::size_t at = r.Pos();
            std::uint8_t nameType = 0;
            std::uint16_t length = 0;
            ByteView name;
            // Each entry is a type byte, a 2-byte length and the name. An entry that overruns the
            // extension ends parsing with a malformed marker over the rest.
            if (!r.U8(nameType) || !r.U16(length) || !r.Take(length, name)) {
                AddMalformed(ext, "server name runs past the extension", place.Offset(at),
                             place.Offset(end));
                return;
            }
            Field& entry = AddLabel(ext, "", "Server Name Indication extension", place.Offset(at),
                                    place.Length(3u + length));
            AddNumber(entry, "tls.handshake.extensions_server_name_type", "Server Name Type",
                      nameType, place.Offset(at), place.Length(1));
            AddNumber(entry, "tls.handshake.extensions_server_name_len", "Server Name length",
                      length, place.Offset(at + 1), place.Length(2));
            const std::string text = PrintableText(name);
            AddText(entry, "tls.handshake.extensions_server_name", "Server Name", text,
                    place.Offset(at + 3), place.Length(length));
            // Only the first host_name entry (type 0) becomes the server name, though every entry
            // is listed.
            if (nameType == 0 && serverName.empty())
                serverName = text;
        }
    } else if (type == 16) {
        // ALPN is parsed in both hellos. Each protocol is a 1-byte length and its name, and the
        // shown text starts after that length byte.
        std::uint16_t listLength = 0;
        if (!r.U16(listLength)) {
            AddMalformed(ext, "ALPN list cut short", place.Offset(pos), place.Offset(end));
            return;
        }
        AddNumber(ext, "tls.handshake.extensions_alpn_len", "ALPN Extension Length", listLength,
                  place.Offset(pos), place.Length(2));
        while (r.Left() > 0) {
            const std::size_t at = r.Pos();
            std::uint8_t length = 0;
            ByteView protocol;
            if (!r.U8(length) || !r.Take(length, protocol)) {
                AddMalformed(ext, "ALPN protocol runs past the extension", place.Offset(at),
                             place.Offset(end));
                return;
            }
            AddText(ext, "tls.handshake.extensions_alpn_str", "ALPN Next Protocol",
                    PrintableText(protocol), place.Offset(at + 1), place.Length(length));
        }
    } else if (type == 43) {
        // A ClientHello puts a 1-byte list length before its versions, while a ServerHello has one
        // bare version, so both reach the same 2-byte loop.
        if (client) {
            std::uint8_t listLength = 0;
            if (!r.U8(listLength)) {
                AddMalformed(ext, "supported versions cut short", place.Offset(pos),
                             place.Offset(end));
                return;
            }
            AddNumber(ext, "tls.handshake.extensions.supported_versions_len",
                      "Supported Versions length", listLength, place.Offset(pos), place.Length(1));
        }
        std::uint16_t version = 0;
        while (r.Left() >= 2) {
            const std::size_t at = r.Pos();
            // This read cannot fail because the loop condition leaves two bytes.
            r.U16(version);
            AddNumber(ext, "tls.handshake.extensions.supported_version", "Supported Version",
                      version, place.Offset(at), place.Length(2), VersionText(version));
        }
        // A single leftover byte can't form a version and is marked malformed.
        if (r.Left() != 0)
            AddMalformed(ext, "odd byte in supported versions", place.Offset(r.Pos()),
                         place.Offset(end));
    }
}

// The hello body in [pos, end) of `data`.
void DissectHello(const ByteView& data, const Placement& place, Field& hs, std::size_t pos,
                  std::size_t end, bool client, std::string& serverName) {
    // The hello is read in wire order: version, 32-byte random and session ID, then the client or
    // server suite part, then optional extensions.
    ByteReader r(data, pos, end);
    std::uint16_t version = 0;
    ByteView random;
    std::uint8_t sessionLength = 0;
    ByteView session;
    // Later offsets derive from versionAt: random at +2, session ID length at +34, session ID at
    // +35.
    const std::size_t versionAt = r.Pos();
    if (!r.U16(version) || !r.Take(32, random) || !r.U8(sessionLength) ||
        !r.Take(sessionLength, session)) {
        AddMalformed(hs, "hello cut short", place.Offset(pos), place.Offset(end));
        return;
    }
    AddNumber(hs, "tls.handshake.version", "Version", version, place.Offset(versionAt),
              place.Length(2), VersionText(version));
    AddText(hs, "tls.handshake.random", "Random", HexBytes(random), place.Offset(versionAt + 2),
            place.Length(32));
    AddNumber(hs, "tls.handshake.session_id_length", "Session ID Length", sessionLength,
              place.Offset(versionAt + 34), place.Length(1));
    if (sessionLength > 0)
        AddText(hs, "tls.handshake.session_id", "Session ID", HexBytes(session),
                place.Offset(versionAt + 35), place.Length(sessionLength));
    if (client) {
        std::uint16_t suitesLength = 0;
        const std::size_t at = r.Pos();
        // The suite list must fit in the hello and be even, since each suite takes two bytes, e.g.
        // length 32 gives 16 suites.
        if (!r.U16(suitesLength) || !r.Has(suitesLength) || suitesLength % 2 != 0) {
            AddMalformed(hs, "cipher suites run past the hello", place.Offset(at),
                         place.Offset(end));
            return;
        }
        AddNumber(hs, "tls.handshake.cipher_suites_length", "Cipher Suites Length", suitesLength,
                  place.Offset(at), place.Length(2));
        Field& suites =
            AddLabel(hs, "", "Cipher Suites (" + std::to_string(suitesLength / 2) + " suites)",
                     place.Offset(at + 2), place.Length(suitesLength));
        for (std::size_t i = 0; i < suitesLength; i += 2) {
            std::uint16_t suite = 0;
            // Has was checked above, so these reads stay inside the list.
            r.U16(suite);
            AddNumber(suites, "tls.handshake.ciphersuite", "Cipher Suite", suite,
                      place.Offset(at + 2 + i), place.Length(2), Hex(suite, 4));
        }
        std::uint8_t methods = 0;
        const std::size_t methodsAt = r.Pos();
        // The methods themselves are skipped, and only their count is shown.
        if (!r.U8(methods) || !r.Skip(methods)) {
            AddMalformed(hs, "compression methods run past the hello", place.Offset(methodsAt),
                         place.Offset(end));
            return;
        }
        AddNumber(hs, "tls.handshake.comp_methods_length", "Compression Methods Length", methods,
                  place.Offset(methodsAt), place.Length(1));
    } else {
        // A ServerHello names one suite and one compression method, with no length prefixes.
        std::uint16_t suite = 0;
        std::uint8_t method = 0;
        const std::size_t at = r.Pos();
        if (!r.U16(suite) || !r.U8(method)) {
            AddMalformed(hs, "hello cut short", place.Offset(at), place.Offset(end));
            return;
        }
        AddNumber(hs, "tls.handshake.ciphersuite", "Cipher Suite", suite, place.Offset(at),
                  place.Length(2), Hex(suite, 4));
        AddNumber(hs, "tls.handshake.comp_method", "Compression Method", method,
                  place.Offset(at + 2), place.Length(1));
    }
    // A hello ending right after this has no extensions, which is not malformed.
    if (r.Left() == 0)
        return;
    std::uint16_t extensionsLength = 0;
    const std::size_t extensionsAt = r.Pos();
    if (!r.U16(extensionsLength) || !r.Has(extensionsLength)) {
        AddMalformed(hs, "extensions run past the hello", place.Offset(extensionsAt),
                     place.Offset(end));
        return;
    }
    AddNumber(hs, "tls.handshake.extensions_length", "Extensions Length", extensionsLength,
              place.Offset(extensionsAt), place.Length(2));
    // A second reader bounded to the extensions block stops any single extension from reaching
    // bytes past the block.
    ByteReader e(data, r.Pos(), r.Pos() + extensionsLength);
    while (e.Left() > 0) {
        const std::size_t at = e.Pos();
        std::uint16_t type = 0, length = 0;
        // Each extension is a 2-byte type, a 2-byte length and its body. One that overruns the
        // block stops the loop.
        if (!e.U16(type) || !e.U16(length) || !e.Has(length)) {
            AddMalformed(hs, "extension runs past the extensions", place.Offset(at),
                         place.Offset(e.End()));
            return;
        }
        Field& ext = AddLabel(
            hs, "", "Extension: " + ExtensionName(type) + " (len=" + std::to_string(length) + ")",
            place.Offset(at), place.Length(4u + length));
        AddNumber(ext, "tls.handshake.extension.type", "Type", type, place.Offset(at),
                  place.Length(2), ExtensionName(type) + " (" + std::to_string(type) + ")");
        AddNumber(ext, "tls.handshake.extension.len", "Length", length, place.Offset(at + 2),
                  place.Length(2));
        // The outer reader skips the body whatever DissectExtension managed to read, so a
        // malformed body doesn't shift the next extension.
        DissectExtension(data, place, ext, type, at + 4, at + 4 + length, client, serverName);
        e.Skip(length);
    }
}

}  // namespace

// Walks handshake messages back to back in data, appends their names to info and returns the first
// server name seen. Offsets go through place so fields land where data sits in the packet.
std::string DissectHandshake(const ByteView& data, const Placement& place, Field& parent,
                             std::string& info) {
    std::string serverName;
    ByteReader r(data, 0, data.size());
    while (r.Left() > 0) {
        const std::size_t at = r.Pos();
        std::uint8_t type = 0;
        std::uint32_t length = 0;
        // Each message starts with a 1-byte type and a 3-byte length.
        if (!r.U8(type) || !r.U24(length)) {
            AddMalformed(parent, "handshake header cut short", place.Offset(at),
                         place.Offset(data.size()));
            break;
        }
        const std::string name = HandshakeName(type);
        // Names join with commas, e.g. "Client Hello, Server Hello".
        info += (info.empty() ? "" : ", ") + name;
        // The node covers only the bytes present. With 100 bytes left and length 300, it spans 100
        // rather than 304.
        const std::size_t present = std::min<std::size_t>(4u + length, data.size() - at);
        Field& hs = AddLabel(parent, "", "Handshake Protocol: " + name, place.Offset(at),
                             place.Length(present));
        AddNumber(hs, "tls.handshake.type", "Handshake Type", type, place.Offset(at),
                  place.Length(1), name + " (" + std::to_string(type) + ")");
        AddNumber(hs, "tls.handshake.length", "Length", length, place.Offset(at + 1),
                  place.Length(3));
        if (!r.Has(length)) {
            // The rest comes in a later segment or packet: nothing wrong with these bytes.
            AddLabel(hs, "", "[Handshake message continues beyond these bytes]",
                     place.Offset(at + 4), place.Length(data.size() - at - 4));
            // A truncated hello is still parsed up to the end of data, so its early fields show.
            // Malformed markers inside show where it stops.
            if (type == 1 || type == 2)
                DissectHello(data, place, hs, at + 4, data.size(), type == 1, serverName);
            break;
        }
        if (type == 1 || type == 2)
            DissectHello(data, place, hs, at + 4, at + 4 + length, type == 1, serverName);
        // Has passed above, so this skip lands on the next message's header.
        r.Skip(length);
        // The note follows the ClientHello's name in info, as "Client Hello (SNI=" plus the name.
        if (type == 1 && !serverName.empty())
            info += " (SNI=" + serverName + ")";
    }
    return serverName;
}

// Splits [start, end) into records, one node each, and returns true even when a header is cut
// short.
bool DissectTls(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    Field& layer = state.NewLayer("tls", "Transport Layer Security", start, end - start);
    ByteReader r(b, start, end);
    std::string info;
    std::string serverName;
    while (r.Left() > 0) {
        const std::size_t at = r.Pos();
        std::uint8_t type = 0;
        std::uint16_t version = 0, length = 0;
        // A record header is a content type byte, a 2-byte version and a 2-byte length. Fewer than
        // 5 bytes left ends the layer with a malformed marker.
        if (!r.U8(type) || !r.U16(version) || !r.U16(length)) {
            AddMalformed(layer, "record header cut short", at, end);
            break;
        }
        static const char* const types[] = {"Change Cipher Spec", "Alert", "Handshake",
                                            "Application Data", "Heartbeat"};
        // Types 20 to 24 index the table, e.g. 23 gives "Application Data". Other types show their
        // number.
        const std::string typeName =
            type >= 20 && type <= 24 ? types[type - 20] : "Content type " + std::to_string(type);
        Field& record =
            AddLabel(layer, "tls.record", VersionName(version) + " Record Layer: " + typeName, at,
                     std::min<std::size_t>(5u + length, end - at));
        AddNumber(record, "tls.record.content_type", "Content Type", type, at, 1,
                  typeName + " (" + std::to_string(type) + ")");
        AddNumber(record, "tls.record.version", "Version", version, at + 1, 2,
                  VersionText(version));
        AddNumber(record, "tls.record.length", "Length", length, at + 3, 2);
        const bool whole = r.Has(length);
        // A record running past end is still dissected up to end.
        const std::size_t bodyEnd = whole ? at + 5 + length : end;
        if (type == 22) {
            std::string handshakeInfo;
            Placement place;
            // The handshake code sees the body as a slice starting at 0, and Base ties those
            // offsets back to at + 5 in the packet.
            place.Base = at + 5;
            const std::string name =
                DissectHandshake(b.Slice(at + 5, bodyEnd), place, record, handshakeInfo);
            // The first record that yields a server name wins.
            if (serverName.empty())
                serverName = name;
            info += (info.empty() ? "" : ", ") + handshakeInfo;
        } else {
            // Non-handshake types enter info once, so many Application Data records show as one
            // entry.
            if (info.find(typeName) == std::string::npos)
                info += (info.empty() ? "" : ", ") + typeName;
        }
        // A partial record can only be the last, so the loop stops.
        if (!whole) {
            AddLabel(record, "", "[Record continues in a later segment]", at + 5, end - at - 5);
            break;
        }
        r.Skip(length);
    }
    // The output's ServerName is written only when a ClientHello carried one, and any earlier
    // value is left alone otherwise.
    if (!serverName.empty())
        state.Out->ServerName = serverName;
    state.SetInfo("TLS", info);
    return true;
}

}  // namespace quillon
