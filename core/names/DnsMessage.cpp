/*
 * Parses DNS responses from raw bytes. ReadDnsName expands a possibly compressed name into
 * lower-case wire form and returns where the name ends in place. ReadDnsResponse checks the
 * header, reads the one question, and walks the answer records using the offsets ReadDnsName
 * returns. DnsNameText and ReverseQueryName convert between wire names and text. Each read is
 * checked against the message size before it happens.
 */
#include "core/names/DnsMessage.h"

#include "core/names/HostName.h"

namespace quillon {

namespace {

constexpr std::size_t HeaderLength = 12;
constexpr std::size_t MaxWireNameLength = 255;  // the final zero byte included

// Only ASCII A–Z are folded and other bytes pass unchanged, so equal wire forms mean names DNS
// treats as equal.
char Lower(std::uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Built from two 16-bit reads, high half first; the caller must already know that pos + 4 lies
// inside the message.
std::uint32_t U32(ByteView bytes, std::size_t pos) {
    return (std::uint32_t{bytes.U16(pos)} << 16) | bytes.U16(pos + 2);
}

}  // namespace

std::optional<std::size_t> ReadDnsName(ByteView message, std::size_t offset, DnsWireName& name) {
    name.clear();
    // Set at the first pointer (pos + 2) or else at the final zero (pos + 1), so jumps that come
    // later never move it.
    std::optional<std::size_t> end;
    std::size_t pos = offset;
    // Each pointer must point before the start of the labels it continues: the targets fall
    // strictly, so a name can never come back to where it has been.
    std::size_t runStart = offset;
    // A pointer such as C0 0C gives target 12 and is taken only when 12 is below runStart. For a
    // name read at offset 12 it is refused, because it would point at itself. Targets fall
    // strictly, so the walk ends; the jump count is a second bound.
    int jumps = 0;
    for (;;) {
        if (pos >= message.size())
            return std::nullopt;
        const std::uint8_t length = message.U8(pos);
        if ((length & 0xC0) == 0xC0) {
            // A pointer takes two bytes, and the second must be inside the message.
            if (pos + 1 >= message.size())
                return std::nullopt;
            const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | message.U8(pos + 1);
            if (target >= runStart || ++jumps > MaxDnsNameJumps)
                return std::nullopt;
            if (!end)
                end = pos + 2;
            pos = runStart = target;
            continue;
        }
        if ((length & 0xC0) != 0)  // extended (01) and reserved (10) label types
            return std::nullopt;
        if (length == 0) {
            if (!end)
                end = pos + 1;
            return end;
        }
        // The label must fit in the message, and the name plus this length byte, the label and the
        // final zero must stay within 255. A 250-byte name with a 4-byte label needs 256, so it is
        // refused.
        if (pos + 1 + length > message.size() || name.size() + 1 + length + 1 > MaxWireNameLength)
            return std::nullopt;
        name.push_back(static_cast<char>(length));
        for (std::size_t i = 1; i <= length; ++i)
            name.push_back(Lower(message.U8(pos + i)));
        pos += 1 + length;
    }
}

std::optional<DnsResponse> ReadDnsResponse(ByteView message) {
    if (message.size() < HeaderLength)
        return std::nullopt;
    const std::uint16_t flags = message.U16(2);
    const bool isResponse = (flags & 0x8000) != 0;
    const unsigned opcode = (flags >> 11) & 0xF;
    const unsigned rcode = flags & 0xF;
    // Error responses such as a nonzero RCODE give nothing, and QDCOUNT must be exactly 1.
    if (!isResponse || opcode != 0 || rcode != 0 || message.U16(4) != 1)
        return std::nullopt;

    DnsResponse response;
    response.Id = message.U16(0);
    std::optional<std::size_t> pos = ReadDnsName(message, HeaderLength, response.Question);
    // The question's type and class need four bytes after its name.
    if (!pos || *pos + 4 > message.size())
        return std::nullopt;
    response.QuestionType = message.U16(*pos);
    response.QuestionClass = message.U16(*pos + 2);
    std::size_t next = *pos + 4;

    const std::size_t answers = message.U16(6);
    // The header's answer count is capped at MaxDnsAnswers. A cut or malformed record ends the
    // loop, and the records before it are kept.
    for (std::size_t i = 0; i < answers && i < MaxDnsAnswers; ++i) {
        DnsRecord record;
        const std::optional<std::size_t> fixed = ReadDnsName(message, next, record.Owner);
        if (!fixed || *fixed + 10 > message.size())
            break;
        record.Type = message.U16(*fixed);
        record.Class = message.U16(*fixed + 2);
        record.Ttl = U32(message, *fixed + 4);
        record.DataLength = message.U16(*fixed + 8);
        record.DataOffset = *fixed + 10;
        if (record.DataOffset + record.DataLength > message.size())
            break;
        next = record.DataOffset + record.DataLength;
        response.Answers.push_back(std::move(record));
    }
    return response;
}

std::optional<std::string> DnsNameText(const DnsWireName& name) {
    std::string text;
    text.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        // An empty name (the root) yields empty text, which HostNameText refuses. The length byte
        // is still checked against the name's size.
        const std::size_t length = static_cast<std::uint8_t>(name[pos]);
        if (pos + 1 + length > name.size())
            return std::nullopt;
        if (!text.empty())
            text.push_back('.');
        // A dot inside a label would read as two labels once written out.
        for (std::size_t i = pos + 1; i <= pos + length; ++i) {
            if (name[i] == '.')
                return std::nullopt;
            text.push_back(name[i]);
        }
        pos += 1 + length;
    }
    // HostNameText applies the character set, label and total-length rules.
    return HostNameText(text);
}

std::string ReverseQueryName(const IpAddress& address) {
    std::string name;
    if (!address.IsV6()) {
        // IPv4 bytes are written in reverse order as decimals.
        for (int i = 3; i >= 0; --i)
            name += std::to_string(address.Bytes[static_cast<std::size_t>(i)]) + '.';
        return name + "in-addr.arpa";
    }
    static const char digits[] = "0123456789abcdef";
    // The last byte comes first, low nibble before high, so byte 0x2a at index 15 starts the name
    // with "a.2.".
    for (int i = 15; i >= 0; --i) {
        const std::uint8_t byte = address.Bytes[static_cast<std::size_t>(i)];
        name += digits[byte & 0xF];
        name += '.';
        name += digits[byte >> 4];
        name += '.';
    }
    return name + "ip6.arpa";
}

}  // namespace quillon
