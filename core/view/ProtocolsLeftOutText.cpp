/*
 * Writes the one-line summary of datagrams left out because their protocol is not TCP, UDP or
 * ICMP. Protocols come most frequent first, with common ones named.
 */
#include "core/view/ProtocolsLeftOutText.h"

#include <algorithm>

namespace quillon {

namespace {

// The IANA names of the protocols an IPv4 network commonly carries besides ICMP, TCP and UDP.
const char* WellKnownProtocol(std::uint8_t protocol) {
    switch (protocol) {
        case 2:
            return "IGMP";
        case 4:
            return "IPv4 in IPv4";
        case 41:
            return "IPv6 in IPv4";
        case 47:
            return "GRE";
        case 50:
            return "ESP";
        case 51:
            return "AH";
        case 58:
            return "ICMPv6";
        case 89:
            return "OSPF";
        case 103:
            return "PIM";
        case 112:
            return "VRRP";
        case 115:
            return "L2TP";
        case 132:
            return "SCTP";
        case 136:
            return "UDP-Lite";
        default:
            return nullptr;
    }
}

}  // namespace

// Counts arrive by value, so sorting leaves the caller's list unchanged. An empty list gives empty
// text.
std::string ProtocolsLeftOutText(std::vector<std::pair<std::uint8_t, std::uint64_t>> counts) {
    if (counts.empty()) {
        return {};
    }
    // Descending by count; stable_sort keeps equal counts in the caller's order.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::uint64_t total = 0;
    std::string parts;
    for (const auto& [protocol, count] : counts) {
        total += count;
        if (!parts.empty()) {
            parts += ", ";
        }
        parts += std::to_string(count);
        if (const char* name = WellKnownProtocol(protocol)) {
            parts += std::string(" ") + name + " (protocol " + std::to_string(protocol) + ")";
        } else {
            parts += " of protocol " + std::to_string(protocol);
        }
    }
    // Example: {(47, 3), (200, 1)} gives "4 datagrams left out as neither TCP, UDP nor ICMP: 3 GRE
    // (protocol 47), 1 of protocol 200." The singular is used only when the total is 1.
    return std::to_string(total) + (total == 1 ? " datagram" : " datagrams") +
           " left out as neither TCP, UDP nor ICMP: " + parts + ".";
}

}  // namespace quillon
