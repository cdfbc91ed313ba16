#pragma once
// The capture filter: whether a received, decoded ICMP, TCP or UDP datagram is recorded.

#include <string_view>

#include "capture/IpHeader.h"
#include "settings/FilterSettings.h"

namespace quillon {

// True when some used slot (> 0) equals either port.
bool MatchCapturePorts(std::uint16_t sourcePort, std::uint16_t destPort, const PortSlots& ports);

// The three stages in order: ports (SelectPorts, TCP and UDP only; ICMP passes), direction and
// address (Local: the direction class; DirectIp and DirectMac: exact text comparison with IpText,
// no comparison at all under All), protocol ticks. `ports` is ignored for ICMP.
bool PassesCaptureFilter(const IpHeader& header, PortPair ports, std::string_view sourceText,
                         std::string_view destinationText, const FilterSettings& settings);

}  // namespace quillon
