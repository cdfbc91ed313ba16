#include "core/view/ViewFilter.h"

#include "core/capture/CaptureFilter.h"
#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/util/Format.h"
#include "core/view/RecordAddresses.h"

namespace quillon {

bool PassesViewFilter(const TPacketRecord& record, const FilterSettings& view) {
    if (view.PortMode == PortFilterMode::SelectPorts &&
        !MatchPorts(record.SourcePort, record.DestPort, view.Ports)) {
        return false;
    }
    if (view.AddressMode == AddressFilterMode::Local) {
        return PassesDirectionChoice(view.Direction,
                                     static_cast<PacketDirection>(record.Direction));
    }
    if (IsIpv6Record(record)) {
        // An IPv4 address text is never one of an IPv6 packet's addresses.
        return view.Direction != FilterDirection::Input &&
               view.Direction != FilterDirection::Output &&
               view.Direction != FilterDirection::InputOutput;
    }
    return PassesAddressChoice(view.Direction, record.SourceIp.view(), record.DestIp.view(),
                               view.IpText);
}

bool PassesViewProtocol(std::uint8_t protocol, const FilterSettings& view) {
    switch (protocol) {
        case ProtocolTcp:
            return view.Tcp;
        case ProtocolUdp:
            return view.Udp;
        case ProtocolIcmp:
        case ProtocolIcmpv6:  // only IPv6 records carry it
            return view.Icmp;
        default:
            return false;
    }
}

InOutMarks RowMarks(const TPacketRecord& record, bool localChecked, std::string_view ipText) {
    InOutMarks marks;
    if (localChecked) {
        marks.In = record.Direction == static_cast<std::int32_t>(PacketDirection::In);
        marks.Out = record.Direction == static_cast<std::int32_t>(PacketDirection::Out);
        return marks;
    }
    if (IsIpv6Record(record)) {
        return marks;
    }
    if (record.SourceIp == ipText) {
        marks = {false, true};
    }
    if (record.DestIp == ipText) {
        marks = {true, false};
    }
    return marks;
}

std::string PacketColumnText(PacketColumn column, const TPacketRecord& record, std::int32_t number,
                             InOutMarks marks, ByteView head) {
    switch (column) {
        case PacketColumn::In:
            return marks.In ? "O" : "";
        case PacketColumn::Out:
            return marks.Out ? "O" : "";
        case PacketColumn::No:
            return std::to_string(number);
        case PacketColumn::Time:
            return TimeText(record.Time);
        case PacketColumn::Protocol:
            return IpProtocolName(RecordIpVersion(record), record.Protocol);
        case PacketColumn::SourceIp:
            return RecordAddressText(record, head, true);
        case PacketColumn::DestIp:
            return RecordAddressText(record, head, false);
        case PacketColumn::SourcePort:
            return std::to_string(static_cast<std::uint16_t>(record.SourcePort));
        case PacketColumn::DestPort:
            return std::to_string(static_cast<std::uint16_t>(record.DestPort));
        case PacketColumn::Length:
            return std::to_string(record.Length);
    }
    return std::string();
}

}  // namespace quillon
