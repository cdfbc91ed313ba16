/*
 * Works out a list row's in and out marks and the text of each of its cells from a stored record.
 * RowMarks fixes the marks once, when the row is added, and PacketColumnText is then called per
 * column with them. An IPv6 record's addresses are read from the packet's leading bytes.
 */
#include "core/view/ViewFilter.h"

#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/util/Format.h"
#include "core/view/RecordAddresses.h"

namespace quillon {

InOutMarks RowMarks(const TPacketRecord& record, bool localChecked, std::string_view ipText) {
    InOutMarks marks;
    if (localChecked) {
        marks.In = record.Direction == static_cast<std::int32_t>(PacketDirection::In);
        marks.Out = record.Direction == static_cast<std::int32_t>(PacketDirection::Out);
        return marks;
    }
    // An IPv6 record keeps no address text to compare with ipText, so it gets no marks.
    if (IsIpv6Record(record)) {
        return marks;
    }
    if (record.SourceIp == ipText) {
        marks = {false, true};
    }
    // Checked after the source, so a packet both from and to ipText is marked In.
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
            // The cast turns a stored -1 into 65535.
            return std::to_string(static_cast<std::uint16_t>(record.SourcePort));
        case PacketColumn::DestPort:
            return std::to_string(static_cast<std::uint16_t>(record.DestPort));
        case PacketColumn::Length:
            return std::to_string(record.Length);
    }
    // Reached only for a value outside the enumerators, giving an empty cell.
    return std::string();
}

}  // namespace quillon
