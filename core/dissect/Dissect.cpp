/*
 * Decodes an IP datagram into a Dissection and provides the shared byte helpers that the layer
 * decoders use. Dissect builds one DissectState over the whole datagram. Its Layers point at the
 * result's own layer list, so every layer a decoder adds lands in the returned value. DissectIp
 * then picks IPv4 or IPv6 by the version nibble, and the chosen decoder descends further. OnesSum
 * and Fold together give Internet checksums, and the text helpers render bytes and addresses for
 * field lines.
 */
#include "core/dissect/Dissect.h"

#include <arpa/inet.h>

#include <cstdio>

#include "core/dissect/DissectParts.h"

namespace quillon {

Dissection Dissect(ByteView datagram, DissectContext* context) {
    Dissection out;
    DissectState state;
    state.Bytes = datagram;
    state.Out = &out;
    state.Layers = &out.Layers;
    state.Context = context;
    // The first layer's range is the whole datagram, [0, size), and Depth stays 0, so the packet's
    // summary gets written.
    DissectIp(state, 0, datagram.size());
    return out;
}

std::string InfoLine(ByteView datagram, DissectContext* context) {
    return Dissect(datagram, context).Info;
}

void DissectIp(DissectState& state, std::size_t start, std::size_t end) {
    const std::uint8_t version = state.Bytes.U8(start) >> 4;
    if (start < end && version == 6) {
        DissectIpv6(state, start, end);
    } else if (start < end && version == 4) {
        DissectIpv4(state, start, end);
    } else {
        // Neither version matched, so one layer covering the whole range holds the malformed note,
        // and the summary reports it.
        Field& layer = state.NewLayer("ip", "Internet Protocol", start, end - start);
        AddMalformed(layer, "no IP version 4 or 6", start, end);
        state.SetInfo("IP", "Malformed: no IP version 4 or 6");
    }
}

std::uint32_t OnesSum(ByteView bytes, std::size_t start, std::size_t end, std::uint32_t sum) {
    if (end > bytes.size())
        end = bytes.size();
    std::size_t i = start;
    // Bytes pair up big-endian. An odd last byte becomes the high half of a word whose low half is
    // zero: bytes 0x12 0x34 0x56 add 0x1234 and then 0x5600.
    for (; i + 1 < end; i += 2)
        sum += static_cast<std::uint32_t>(bytes.data()[i] << 8 | bytes.data()[i + 1]);
    if (i < end)
        sum += static_cast<std::uint32_t>(bytes.data()[i] << 8);
    return sum;
}

std::uint16_t Fold(std::uint32_t sum) {
    // Carries are added back until none remain: 0x1FFFE folds to 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::string PrintableText(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::uint8_t byte : bytes)
        text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
    return text;
}

std::string HexBytes(ByteView bytes, char separator) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (separator && i)
            text.push_back(separator);
        text.push_back(digits[bytes.data()[i] >> 4]);
        text.push_back(digits[bytes.data()[i] & 15]);
    }
    return text;
}

std::string Ipv4Text(ByteView bytes, std::size_t at) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes.U8(at), bytes.U8(at + 1),
                  bytes.U8(at + 2), bytes.U8(at + 3));
    return text;
}

std::string Ipv6Text(ByteView bytes, std::size_t at) {
    std::uint8_t raw[16];
    for (std::size_t i = 0; i < 16; ++i)
        raw[i] = bytes.U8(at + i);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, raw, text, sizeof text);
    return text;
}

}  // namespace quillon
