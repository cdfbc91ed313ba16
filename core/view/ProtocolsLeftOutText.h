#pragma once
// What the end of a capture file or command says about the datagrams it left out for their
// protocol.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

// For `counts` (protocol number and datagrams, as LeftOutProtocolCounts gives them): "N datagrams
// left out as neither TCP, UDP nor ICMP: " and per protocol, most first (the lower number first
// among equal counts), its count and its name with the number, as "20 GRE (protocol 47)", or "3 of
// protocol 253" for a number without a well-known name; joined by ", ", ended by ".". "1 datagram"
// for one. Empty for no counts.
std::string ProtocolsLeftOutText(std::vector<std::pair<std::uint8_t, std::uint64_t>> counts);

}  // namespace quillon
