/*
 * Builds the pcap-filter text for one conversation. ProtocolText picks the protocol word from the
 * protocol number and the IP version. End writes one side's host and port test.
 * ConversationExpression joins two such tests per direction for TCP and UDP, and uses a pair of
 * host tests for any other protocol.
 */
#include "core/filters/ConversationExpression.h"

#include "core/datagram/IpHeader.h"

namespace quillon {
namespace {

constexpr std::uint8_t ProtocolIcmpv6 = 58;

// Protocol 1 gives icmp only under IPv4, and 58 gives icmp6 only under IPv6. Any other pairing
// falls to the generic form, so protocol 1 on an IPv6 conversation gives "ip6 proto 1".
std::string ProtocolText(std::uint8_t protocol, bool v6) {
    switch (protocol) {
        case ProtocolTcp:
            return "tcp";
        case ProtocolUdp:
            return "udp";
        case ProtocolIcmp:
            if (!v6)
                return "icmp";
            break;
        case ProtocolIcmpv6:
            if (v6)
                return "icmp6";
            break;
        default:
            break;
    }
    return std::string(v6 ? "ip6" : "ip") + " proto " + std::to_string(protocol);
}

std::string End(const char* side, const IpAddress& address, std::uint16_t port) {
    return std::string(side) + " host " + IpAddressText(address) + " and " + side + " port " +
           std::to_string(port);
}

}  // namespace

std::string ConversationExpression(const FilterConversation& conversation) {
    // Only AddressA's version is read, so the choice between the ip and ip6 forms follows A alone.
    const std::string protocol = ProtocolText(conversation.Protocol, conversation.AddressA.IsV6());
    const std::string a = IpAddressText(conversation.AddressA);
    const std::string b = IpAddressText(conversation.AddressB);
    if (conversation.Protocol != ProtocolTcp && conversation.Protocol != ProtocolUdp)
        return protocol + " and host " + a + " and host " + b;
    // Each direction whole: "port A and port B" would also pass A's port to any other port when
    // the two ports are the same.
    return protocol + " and ((" + End("src", conversation.AddressA, conversation.PortA) + " and " +
           End("dst", conversation.AddressB, conversation.PortB) + ") or (" +
           End("src", conversation.AddressB, conversation.PortB) + " and " +
           End("dst", conversation.AddressA, conversation.PortA) + "))";
}

}  // namespace quillon
