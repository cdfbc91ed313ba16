#pragma once
// The pcap-filter expression that passes exactly the packets of one conversation.

#include <cstdint>
#include <string>

#include "core/util/IpAddress.h"

namespace quillon {

// One conversation: two ends (address and port) and the IP protocol number. Ports count for TCP
// and UDP only.
struct FilterConversation {
    IpAddress AddressA;
    IpAddress AddressB;
    std::uint16_t PortA = 0;
    std::uint16_t PortB = 0;
    std::uint8_t Protocol = 0;
};

// An expression in the pcap-filter language that passes the datagrams between A and B (either
// way) of the protocol, and for TCP and UDP only those from port A to port B or back, so a second
// conversation sharing one port or one address does not pass. Valid for IPv4 and IPv6 ends.
std::string ConversationExpression(const FilterConversation& conversation);

}  // namespace quillon
