#pragma once
// The packet list's own filter over stored records, and the texts of a list row.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/filters/PacketFilterRules.h"
#include "core/settings/FilterSettings.h"
#include "core/store/TPacketRecord.h"
#include "core/util/ByteView.h"

namespace quillon {

// PassesViewFilter and PassesViewProtocol together: whether the packet gets a row.
inline bool IsListed(const TPacketRecord& record, const FilterSettings& view) {
    return PassesViewFilter(record, view) && PassesViewProtocol(record, view);
}

struct InOutMarks {
    bool In = false;
    bool Out = false;
};

// Marks of a row added now: with the panel's "Local" checked, from the record's direction; else
// from the addresses compared with `ipText` (source first, then destination, which wins).
InOutMarks RowMarks(const TPacketRecord& record, bool localChecked, std::string_view ipText);

enum class PacketColumn {
    In = 0,
    Out,
    No,
    Time,
    Protocol,
    SourceIp,
    DestIp,
    SourcePort,
    DestPort,
    Length
};
inline constexpr int PacketColumnCount = 10;

// Text of one cell of the row of packet `number`; an IPv6 packet's address cells are read from
// `head`, its first bytes (40 hold both addresses).
std::string PacketColumnText(PacketColumn column, const TPacketRecord& record, std::int32_t number,
                             InOutMarks marks, ByteView head = {});

}  // namespace quillon
