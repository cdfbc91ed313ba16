/*
 * Decides whether a decoded IPv4 or IPv6 datagram passes the capture filter. It runs three stages
 * in order, each able to reject: the port list for TCP and UDP, then either the direction class or
 * the address texts, then the protocol ticks. The two direction helpers serve both versions.
 */
#include "core/capture/CaptureFilter.h"

namespace quillon {

bool PassesDirectionChoice(FilterDirection direction, PacketDirection packet) {
    switch (direction) {
        case FilterDirection::Input:
            return packet == PacketDirection::In;
        case FilterDirection::Output:
            return packet == PacketDirection::Out;
        case FilterDirection::Through:
            return packet == PacketDirection::Through;
        case FilterDirection::InputOutput:
            return packet == PacketDirection::In || packet == PacketDirection::Out;
        case FilterDirection::All:
        // Any value outside the named choices passes, as All does.
        default:
            return true;
    }
}

bool PassesAddressChoice(FilterDirection direction, std::string_view sourceText,
                         std::string_view destinationText, std::string_view ipText) {
    switch (direction) {
        case FilterDirection::Input:
            return destinationText == ipText;
        case FilterDirection::Output:
            return sourceText == ipText;
        case FilterDirection::Through:
            // Passes only when neither address equals ipText.
            return sourceText != ipText && destinationText != ipText;
        case FilterDirection::InputOutput:
            return sourceText == ipText || destinationText == ipText;
        case FilterDirection::All:
        default:
            return true;
    }
}

bool PassesCaptureFilter(const IpHeader& header, PortPair ports, std::string_view sourceText,
                         std::string_view destinationText, const FilterSettings& settings) {
    // ICMP and other protocols skip the port stage, so under SelectPorts an ICMP datagram still
    // reaches the later stages.
    const bool hasPorts = header.Protocol == ProtocolTcp || header.Protocol == ProtocolUdp;
    if (settings.PortMode == PortFilterMode::SelectPorts && hasPorts &&
        !MatchPorts(ports.SourcePort, ports.DestPort, settings.Ports)) {
        return false;
    }
    if (settings.AddressMode == AddressFilterMode::Local) {
        if (!PassesDirectionChoice(settings.Direction, header.Direction)) {
            return false;
        }
    } else if (!PassesAddressChoice(settings.Direction, sourceText, destinationText,
                                    settings.IpText)) {
        return false;
    }
    switch (header.Protocol) {
        case ProtocolTcp:
            return settings.Tcp;
        case ProtocolUdp:
            return settings.Udp;
        case ProtocolIcmp:
            return settings.Icmp;
        // Any protocol other than the three is rejected, whatever the ticks.
        default:
            return false;
    }
}

bool PassesCaptureFilter(const Ipv6Header& header, PortPair ports, const FilterSettings& settings) {
    const bool tcpOrUdp = header.Protocol == ProtocolTcp || header.Protocol == ProtocolUdp;
    if (settings.PortMode == PortFilterMode::SelectPorts && tcpOrUdp &&
        !MatchPorts(ports.SourcePort, ports.DestPort, settings.Ports)) {
        return false;
    }
    if (settings.AddressMode == AddressFilterMode::Local) {
        if (!PassesDirectionChoice(settings.Direction, header.Direction)) {
            return false;
        }
    } else {
        // An IPv4 address text is never one of an IPv6 datagram's addresses.
        switch (settings.Direction) {
            case FilterDirection::Input:
            case FilterDirection::Output:
            case FilterDirection::InputOutput:
                // Through and All go on to the protocol stage; these choices need an address match
                // that an IPv6 datagram cannot give.
                return false;
            default:
                break;
        }
    }
    switch (header.Protocol) {
        case ProtocolTcp:
            return settings.Tcp;
        case ProtocolUdp:
            return settings.Udp;
        // The ICMP tick admits ICMPv6 here; plain ICMP inside an IPv6 datagram falls to the
        // default and is rejected.
        case ProtocolIcmpv6:
            return settings.Icmp;
        default:
            return false;
    }
}

}  // namespace quillon
