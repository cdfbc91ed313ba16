#pragma once
// The capture filter: whether a received, decoded ICMP, TCP or UDP datagram is recorded.

#include <string_view>

#include "core/datagram/IpHeader.h"
#include "core/datagram/Ipv6Header.h"
#include "core/settings/FilterSettings.h"

namespace quillon {

// The direction and address stage shared with the packet list's filter.
// Under AddressMode Local: whether the direction class `packet` passes the choice `direction`.
// A choice outside the five codes tests nothing, as All does.
bool PassesDirectionChoice(FilterDirection direction, PacketDirection packet);
// Under DirectIp and DirectMac: whether the address texts pass `direction` judged against `ipText`,
// compared as exact texts; All compares nothing and passes. Other codes pass as All does.
bool PassesAddressChoice(FilterDirection direction, std::string_view sourceText,
                         std::string_view destinationText, std::string_view ipText);

// The three stages in order: ports (SelectPorts, TCP and UDP only; ICMP passes), direction and
// address (Local: the direction class; DirectIp and DirectMac: exact text comparison with IpText,
// no comparison at all under All), protocol ticks. `ports` is ignored for ICMP.
bool PassesCaptureFilter(const IpHeader& header, PortPair ports, std::string_view sourceText,
                         std::string_view destinationText, const FilterSettings& settings);

// The same stages for an IPv6 datagram: ports as for IPv4 (a later fragment, which has none,
// compares 0 and 0), the direction class under Local, and under DirectIp and DirectMac an IPv4
// address that equals neither of its addresses; the ICMP tick stands for ICMPv6.
bool PassesCaptureFilter(const Ipv6Header& header, PortPair ports, const FilterSettings& settings);

}  // namespace quillon
