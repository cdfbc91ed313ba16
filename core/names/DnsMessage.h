#pragma once
// Reading DNS messages (RFC 1035) from untrusted bytes: names with compression, one question, the
// answer records. Every read stays inside the message, every loop has a bound, and compression
// pointers may only point before the labels they continue, so no name can loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

inline constexpr std::uint16_t DnsTypeA = 1;
inline constexpr std::uint16_t DnsTypeCname = 5;
inline constexpr std::uint16_t DnsTypePtr = 12;
inline constexpr std::uint16_t DnsTypeAaaa = 28;
inline constexpr std::uint16_t DnsClassIn = 1;

// Compression pointers followed in one name at most.
inline constexpr int MaxDnsNameJumps = 16;
// Answer records read from one message at most.
inline constexpr std::size_t MaxDnsAnswers = 256;

// A name in uncompressed wire form without its final zero byte (length-prefixed labels), ASCII
// letters in lower case: two names are the same for DNS exactly when their wire forms are equal.
using DnsWireName = std::string;

struct DnsRecord {
    DnsWireName Owner;
    std::uint16_t Type = 0;
    std::uint16_t Class = 0;
    std::uint32_t Ttl = 0;
    std::size_t DataOffset = 0;  // where the record's data starts in the message
    std::uint16_t DataLength = 0;
};

struct DnsResponse {
    std::uint16_t Id = 0;
    DnsWireName Question;
    std::uint16_t QuestionType = 0;
    std::uint16_t QuestionClass = 0;
    std::vector<DnsRecord> Answers;  // in message order, only those that arrived whole
};

// Reads the name at `offset` of `message` into `name`; gives the offset just past the name where
// it stands (past its first pointer). Nothing for a name that runs past the message, a pointer that
// does not point before the labels it continues, more than MaxDnsNameJumps pointers, a label type
// other than length or pointer, or a name longer than 255 bytes.
std::optional<std::size_t> ReadDnsName(ByteView message, std::size_t offset, DnsWireName& name);

// The successful response in `message`: QR set, opcode 0 (a query), RCODE 0, exactly one
// question that arrived whole, then the answer records that arrived whole (at most MaxDnsAnswers;
// reading stops at the first one cut or malformed). Nothing for anything else.
std::optional<DnsResponse> ReadDnsResponse(ByteView message);

// `name` as text in HostNameText's form; nothing when it is no host name (a label holding a dot
// or another character host names do not have, the root, too long).
std::optional<std::string> DnsNameText(const DnsWireName& name);

// The name a reverse look-up asks for: "4.3.2.1.in-addr.arpa" for 1.2.3.4, the 32 nibbles in
// reverse order and "ip6.arpa" for IPv6.
std::string ReverseQueryName(const IpAddress& address);

}  // namespace quillon
