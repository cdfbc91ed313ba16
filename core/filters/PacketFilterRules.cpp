/*
 * Implements the filter stages of the capture and of the packet list as free functions over
 * FilterSettings. PassesCaptureFilter runs three stages on a parsed datagram: the ports, then
 * direction or address, then the protocol ticks. PassesViewFilter runs the first two stages on a
 * stored record, and PassesViewProtocol runs the third. The address stage sends Local settings to
 * the direction choice and other settings to a text comparison; for IPv6 it decides from the
 * direction code alone.
 */
#include "core/filters/PacketFilterRules.h"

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
        default:
            return true;
    }
}

// Texts are compared byte for byte, so the same address written another way does not match.
// Through passes only when neither end equals ipText.
bool PassesAddressChoice(FilterDirection direction, std::string_view sourceText,
                         std::string_view destinationText, std::string_view ipText) {
    switch (direction) {
        case FilterDirection::Input:
            return destinationText == ipText;
        case FilterDirection::Output:
            return sourceText == ipText;
        case FilterDirection::Through:
            return sourceText != ipText && destinationText != ipText;
        case FilterDirection::InputOutput:
            return sourceText == ipText || destinationText == ipText;
        case FilterDirection::All:
        default:
            return true;
    }
}

bool PassesAddressStage(std::uint8_t version, PacketDirection packet, std::string_view sourceText,
                        std::string_view destinationText, const FilterSettings& settings) {
    if (settings.AddressMode == AddressFilterMode::Local) {
        return PassesDirectionChoice(settings.Direction, packet);
    }
    // For IPv6 the texts are not read. Input, Output and InputOutput need one end to equal the
    // IPv4 setting, so they fail; Through and All pass.
    if (version == 6) {
        // An IPv4 address text is never one of an IPv6 datagram's addresses.
        return settings.Direction != FilterDirection::Input &&
               settings.Direction != FilterDirection::Output &&
               settings.Direction != FilterDirection::InputOutput;
    }
    return PassesAddressChoice(settings.Direction, sourceText, destinationText, settings.IpText);
}

bool PassesProtocolTicks(ProtocolClass protocol, const FilterSettings& settings) {
    switch (protocol) {
        case ProtocolClass::Tcp:
            return settings.Tcp;
        case ProtocolClass::Udp:
            return settings.Udp;
        case ProtocolClass::Icmp:
            return settings.Icmp;
        // Any other class fails, so a datagram that is not TCP, UDP or ICMP is dropped whatever
        // the ticks say.
        default:
            return false;
    }
}

bool PassesCaptureFilter(const IpDatagram& datagram, std::string_view sourceText,
                         std::string_view destinationText, const FilterSettings& settings) {
    const ProtocolClass protocol = datagram.Class();
    const bool tcpOrUdp = protocol == ProtocolClass::Tcp || protocol == ProtocolClass::Udp;
    // Ports are tested only for TCP and UDP. Under SelectPorts an ICMP datagram skips this test
    // and goes on to the later stages.
    if (settings.PortMode == PortFilterMode::SelectPorts && tcpOrUdp &&
        !MatchPorts(datagram.Ports.SourcePort, datagram.Ports.DestPort, settings.Ports)) {
        return false;
    }
    return PassesAddressStage(datagram.Version, datagram.Direction, sourceText, destinationText,
                              settings) &&
           PassesProtocolTicks(protocol, settings);
}

bool PassesViewFilter(const TPacketRecord& record, const FilterSettings& view) {
    // Unlike the capture filter, the list tests the record's ports whatever its protocol.
    if (view.PortMode == PortFilterMode::SelectPorts &&
        !MatchPorts(record.SourcePort, record.DestPort, view.Ports)) {
        return false;
    }
    return PassesAddressStage(RecordIpVersion(record),
                              static_cast<PacketDirection>(record.Direction),
                              record.SourceIp.view(), record.DestIp.view(), view);
}

bool PassesViewProtocol(const TPacketRecord& record, const FilterSettings& view) {
    return PassesProtocolTicks(ClassOfProtocol(RecordIpVersion(record), record.Protocol), view);
}

}  // namespace quillon
