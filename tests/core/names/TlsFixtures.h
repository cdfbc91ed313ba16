/*
 * Builds TLS bytes from the inside out. Lengths are big-endian 16-bit. Extension wraps data under
 * a type and length, and ServerNames forms a server_name extension. ClientHello wraps the
 * extensions in a hello body, a handshake header and a record header. Tests vary the record and
 * handshake types to make payloads that are not ClientHellos.
 */
#pragma once
// TLS ClientHello records built for tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillon::test {

using Bytes = std::vector<std::uint8_t>;

// Writes the high byte first; a value above 65535 keeps only its low 16 bits.
inline void Put16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline Bytes Extension(unsigned type, const Bytes& data) {
    Bytes out;
    Put16(out, type);
    Put16(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Each entry is a type byte, a 2-byte length and the name. The list gets its own 2-byte length,
// and the extension is type 0.
inline Bytes ServerNames(const std::vector<std::pair<std::uint8_t, std::string>>& entries) {
    Bytes list;
    for (const auto& [type, name] : entries) {
        list.push_back(type);
        Put16(list, name.size());
        list.insert(list.end(), name.begin(), name.end());
    }
    Bytes data;
    Put16(data, list.size());
    data.insert(data.end(), list.begin(), list.end());
    return Extension(0, data);
}

inline Bytes SniExtension(const std::string& name) {
    return ServerNames({{0, name}});
}

// A TLS 1.3 style ClientHello in one record, with `extensions` in this order.
inline Bytes ClientHello(const std::vector<Bytes>& extensions, std::uint8_t recordType = 22,
                         std::uint8_t handshakeType = 1) {
    // The legacy version 3,3 is followed by a fixed random value and a 32-byte session id.
    Bytes body = {3, 3};
    body.insert(body.end(), 32, 0xA5);  // random
    body.push_back(32);                 // session id
    body.insert(body.end(), 32, 0x5A);
    Put16(body, 4);  // two cipher suites
    body.insert(body.end(), {0x13, 0x01, 0x13, 0x02});
    body.insert(body.end(), {1, 0});  // compression: null
    Bytes block;
    for (const Bytes& extension : extensions)
        block.insert(block.end(), extension.begin(), extension.end());
    Put16(body, block.size());
    body.insert(body.end(), block.begin(), block.end());

    // The handshake length takes three bytes: a zero, then the 16-bit size.
    Bytes handshake = {handshakeType, 0};
    Put16(handshake, body.size());
    handshake.insert(handshake.end(), body.begin(), body.end());
    Bytes record = {recordType, 3, 1};
    Put16(record, handshake.size());
    record.insert(record.end(), handshake.begin(), handshake.end());
    return record;
}

}  // namespace quillon::test
