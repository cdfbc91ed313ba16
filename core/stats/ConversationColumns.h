#pragma once
// The columns of the conversations table: their captions, cell texts and order.

#include <cstdint>
#include <string>

#include "core/stats/Conversation.h"
#include "core/util/IpAddress.h"

namespace quillon {

enum class ConversationColumn {
    AddressA = 0,
    PortA,
    AddressB,
    PortB,
    Protocol,
    PacketsAtoB,
    BytesAtoB,
    PacketsBtoA,
    BytesBtoA,
    First,
    Last,
    Duration,
    // Labels of the conversation, beside its figures (ConversationLabels): the names of its two
    // ends and the local programs behind them.
    NameA,
    NameB,
    Process
};
inline constexpr int ConversationColumnCount = 15;
// The columns every table shows; Process follows them while programs are shown.
inline constexpr int ConversationColumnsWithoutProcess = 14;

const char* ConversationColumnCaption(ConversationColumn column);

// How counts are written: grouped by thousands ("1,234,567") for the eye, plain for a file.
enum class CountStyle { Grouped, Plain };

// Text of one cell (empty for the label columns, which the snapshot holds): addresses dotted, ports
// empty where the row has none (ICMP, or merged over ports), counts in `style`, times as local
// "yyyy-mm-dd hh:mm:ss.mmm", duration in seconds with milliseconds.
std::string ConversationCellText(ConversationColumn column, const Conversation& row,
                                 CountStyle style = CountStyle::Grouped);

// Caption of the row that gathers what came for conversations beyond the table's limit.
inline constexpr const char* OtherConversationsText = "Other conversations";
// Text of one cell of that row: its caption under Address A, nothing in the other columns of the
// key, counts and times as in any row.
std::string OtherConversationsCellText(ConversationColumn column, const Conversation& row,
                                       CountStyle style = CountStyle::Grouped);

// Whether `a` sorts before `b` by `column` (numbers by value, addresses by their octets, the
// protocol by its name); ties fall back to the key, so the order is total.
bool ConversationLess(ConversationColumn column, const Conversation& a, const Conversation& b);

// One CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line break.
// A field a spreadsheet would run as a formula (beginning with =, +, -, @, tab or carriage return
// and not a plain number such as "-12") is quoted with an apostrophe first.
std::string CsvField(const std::string& text);

// UTC microseconds of a record's local date-time (days since 1899-12-30), given the local zone's
// offset from UTC in microseconds.
std::int64_t RecordTimeUs(double localDateTime, std::int64_t zoneOffsetUs);
// The local zone's offset from UTC now, in microseconds.
std::int64_t LocalZoneOffsetUs();

// The IPv4 address of a dotted text (as an IPv4 record keeps it); 0.0.0.0 for a text that is not
// one.
IpAddress Ipv4AddressOfText(const std::string& text);

}  // namespace quillon
