#pragma once
// The filter rules of the capture and of the packet list, written once for both IP versions: the
// port stage, the direction or address stage (an IPv4 address setting never names an IPv6
// address), and the protocol ticks (the ICMP tick stands for ICMPv6 too).

#include <cstdint>
#include <string_view>

#include "core/datagram/IpDatagram.h"
#include "core/settings/FilterSettings.h"
#include "core/store/TPacketRecord.h"

namespace quillon {

// Under AddressMode Local: whether the direction class `packet` passes the choice `direction`.
// A choice outside the five codes tests nothing, as All does.
bool PassesDirectionChoice(FilterDirection direction, PacketDirection packet);
// Under DirectIp and DirectMac: whether the address texts pass `direction` judged against `ipText`,
// compared as exact texts; All compares nothing and passes. Other codes pass as All does.
bool PassesAddressChoice(FilterDirection direction, std::string_view sourceText,
                         std::string_view destinationText, std::string_view ipText);
// The direction or address stage of a datagram of IP `version`: Local tests the direction class;
// DirectIp and DirectMac compare the IPv4 texts, and for IPv6 pass as if neither address were
// the setting's.
bool PassesAddressStage(std::uint8_t version, PacketDirection packet, std::string_view sourceText,
                        std::string_view destinationText, const FilterSettings& settings);
// The protocol ticks: TCP, UDP and ICMP (ICMPv6 over IPv6) by theirs; any other never.
bool PassesProtocolTicks(ProtocolClass protocol, const FilterSettings& settings);

// The capture filter's three stages in order: ports (SelectPorts, TCP and UDP only; ICMP passes,
// an IPv6 later fragment compares 0 and 0), direction or address, protocol ticks. `sourceText`
// and `destinationText` are an IPv4 datagram's address texts; an IPv6 one's are not read.
bool PassesCaptureFilter(const IpDatagram& datagram, std::string_view sourceText,
                         std::string_view destinationText, const FilterSettings& settings);

// The packet list's filter over a stored record: port stage (under SelectPorts an ICMP record,
// whose ports are -1, never passes), then direction or address; protocols are not part of it.
bool PassesViewFilter(const TPacketRecord& record, const FilterSettings& view);
// The list's protocol stage: TCP, UDP and ICMP (ICMPv6 in an IPv6 record) by their ticks.
bool PassesViewProtocol(const TPacketRecord& record, const FilterSettings& view);

}  // namespace quillon
