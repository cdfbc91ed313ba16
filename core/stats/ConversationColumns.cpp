/*
 * Turns conversation rows into the captions, cell texts and sort order of the conversations table,
 * plus helpers for CSV export and for reading records back. ConversationCellText formats a row's
 * fields per column, and OtherConversationsCellText reuses it for the overflow row with its key
 * columns blanked. ConversationLess orders rows by one column and breaks ties with KeyLess.
 * CsvField escapes a cell for a CSV file. RecordTimeUs, LocalZoneOffsetUs and Ipv4AddressOfText
 * turn a record's local date-time and dotted address back into the UTC microseconds and IpAddress
 * a row holds.
 */
#include "core/stats/ConversationColumns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/util/DateTime.h"
#include "core/util/Format.h"
#include "core/util/StampSplit.h"

namespace quillon {

namespace {

// 86,400 seconds times a million gives 8.64e10 microseconds, the scale between day fractions and
// microseconds.
constexpr double MicrosecondsPerDay = 86400.0 * 1e6;

// Both ports being 0 marks a row merged over ports, so its port cells stay empty rather than
// showing 0.
bool HasPorts(const Conversation& row) {
    return row.Protocol != ProtocolIcmp && row.Protocol != ProtocolIcmpv6 &&
           (row.PortA != 0 || row.PortB != 0);
}

// The Seconds part is converted in the process's local zone, and Micros / 1000 truncates to
// milliseconds, so 123,999 microseconds shows as .123.
std::string LocalTimeText(std::int64_t us) {
    const StampSplit split = SplitStampUs(us);
    const std::time_t when = static_cast<std::time_t>(split.Seconds);
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(split.Micros / 1000));
    return text;
}

// Plain gives bare digits for files; Grouped goes through GroupedDecimal, which takes a signed
// value, hence the clamp.
std::string CountText(std::uint64_t count, CountStyle style) {
    if (style == CountStyle::Plain)
        return std::to_string(count);
    // Counts beyond the signed range are out of reach of any capture.
    return GroupedDecimal(static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX)));
}

// The order of the rows' keys: end A (address, port), end B, protocol. Compared field by field
// rather than as tuples of copies: a sort of a million rows compares some twenty million times.
bool KeyLess(const Conversation& a, const Conversation& b) {
    // Each field decides only when all earlier ones are equal, so rows for which SameKey holds
    // compare as equivalent.
    if (a.AddressA != b.AddressA)
        return a.AddressA < b.AddressA;
    if (a.PortA != b.PortA)
        return a.PortA < b.PortA;
    if (a.AddressB != b.AddressB)
        return a.AddressB < b.AddressB;
    if (a.PortB != b.PortB)
        return a.PortB < b.PortB;
    return a.Protocol < b.Protocol;
}

}  // namespace

const char* ConversationColumnCaption(ConversationColumn column) {
    switch (column) {
        case ConversationColumn::AddressA:
            return "Address A";
        case ConversationColumn::PortA:
            return "Port A";
        case ConversationColumn::AddressB:
            return "Address B";
        case ConversationColumn::PortB:
            return "Port B";
        case ConversationColumn::Protocol:
            return "Protocol";
        case ConversationColumn::PacketsAtoB:
            return "Packets A>B";
        case ConversationColumn::BytesAtoB:
            return "Bytes A>B";
        case ConversationColumn::PacketsBtoA:
            return "Packets B>A";
        case ConversationColumn::BytesBtoA:
            return "Bytes B>A";
        case ConversationColumn::First:
            return "First";
        case ConversationColumn::Last:
            return "Last";
        case ConversationColumn::Duration:
            return "Duration";
        case ConversationColumn::NameA:
            return "Name A";
        case ConversationColumn::NameB:
            return "Name B";
        case ConversationColumn::Process:
            return "Process";
    }
    return "";
}

std::string ConversationCellText(ConversationColumn column, const Conversation& row,
                                 CountStyle style) {
    switch (column) {
        case ConversationColumn::AddressA:
            return IpAddressText(row.AddressA);
        case ConversationColumn::PortA:
            return HasPorts(row) ? std::to_string(row.PortA) : "";
        case ConversationColumn::AddressB:
            return IpAddressText(row.AddressB);
        case ConversationColumn::PortB:
            return HasPorts(row) ? std::to_string(row.PortB) : "";
        case ConversationColumn::Protocol:
            // End A's IP version stands for the row, since both ends share one.
            return IpProtocolName(row.AddressA.Version, row.Protocol);
        case ConversationColumn::PacketsAtoB:
            return CountText(row.PacketsAtoB, style);
        case ConversationColumn::BytesAtoB:
            return CountText(row.BytesAtoB, style);
        case ConversationColumn::PacketsBtoA:
            return CountText(row.PacketsBtoA, style);
        case ConversationColumn::BytesBtoA:
            return CountText(row.BytesBtoA, style);
        case ConversationColumn::First:
            return LocalTimeText(row.FirstUs);
        case ConversationColumn::Last:
            return LocalTimeText(row.LastUs);
        case ConversationColumn::Duration: {
            // The span is truncated to whole milliseconds, then split into seconds and a
            // three-digit fraction: 1,234,567,890 microseconds is 1,234,567 ms, shown grouped as
            // "1,234.567".
            const std::int64_t ms = (row.LastUs - row.FirstUs) / 1000;
            char text[8];
            std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(ms % 1000));
            return CountText(static_cast<std::uint64_t>(ms / 1000), style) + text;
        }
        case ConversationColumn::NameA:
        case ConversationColumn::NameB:
        case ConversationColumn::Process:
            return "";
    }
    return "";
}

// The key and label columns are blank because this row sums many keys; counts and times fall
// through to ConversationCellText.
std::string OtherConversationsCellText(ConversationColumn column, const Conversation& row,
                                       CountStyle style) {
    switch (column) {
        case ConversationColumn::AddressA:
            return OtherConversationsText;
        case ConversationColumn::PortA:
        case ConversationColumn::AddressB:
        case ConversationColumn::PortB:
        case ConversationColumn::Protocol:
        case ConversationColumn::NameA:
        case ConversationColumn::NameB:
        case ConversationColumn::Process:
            return "";
        default:
            return ConversationCellText(column, row, style);
    }
}

// `by` compares the column's values and looks at the key only on a tie. The label columns have no
// field here and use the key alone; their texts are compared first by PrepareConversations.
bool ConversationLess(ConversationColumn column, const Conversation& a, const Conversation& b) {
    const auto by = [&](auto va, auto vb) {
        if (va != vb)
            return va < vb;
        return KeyLess(a, b);
    };
    switch (column) {
        case ConversationColumn::AddressA:
            return by(a.AddressA, b.AddressA);
        case ConversationColumn::PortA:
            return by(a.PortA, b.PortA);
        case ConversationColumn::AddressB:
            return by(a.AddressB, b.AddressB);
        case ConversationColumn::PortB:
            return by(a.PortB, b.PortB);
        case ConversationColumn::Protocol:
            // This compares by the name shown, not the number, so the order matches the column's
            // text.
            return by(std::string_view(IpProtocolName(a.AddressA.Version, a.Protocol)),
                      std::string_view(IpProtocolName(b.AddressA.Version, b.Protocol)));
        case ConversationColumn::PacketsAtoB:
            return by(a.PacketsAtoB, b.PacketsAtoB);
        case ConversationColumn::BytesAtoB:
            return by(a.BytesAtoB, b.BytesAtoB);
        case ConversationColumn::PacketsBtoA:
            return by(a.PacketsBtoA, b.PacketsBtoA);
        case ConversationColumn::BytesBtoA:
            return by(a.BytesBtoA, b.BytesBtoA);
        case ConversationColumn::First:
            return by(a.FirstUs, b.FirstUs);
        case ConversationColumn::Last:
            return by(a.LastUs, b.LastUs);
        case ConversationColumn::Duration:
            return by(a.LastUs - a.FirstUs, b.LastUs - b.FirstUs);
        case ConversationColumn::NameA:
        case ConversationColumn::NameB:
        case ConversationColumn::Process:
            break;
    }
    return KeyLess(a, b);
}

namespace {

// Whether `text` is a decimal number ("-12", "3.5"): a spreadsheet reads it as a number, never
// as a formula, though it may begin with a minus.
bool PlainNumber(std::string_view text) {
    // After an optional minus, the text splits at its first point. Both parts must be non-empty
    // digit runs, and a missing fraction counts as "0": "-12" passes, "-" and "3." fail, and
    // "1.2.3" fails on "2.3".
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(whole) && digits(fraction);
}

// Whether a spreadsheet would take `text` for a formula (or strip its first character).
bool FormulaLike(const std::string& text) {
    // The exemption for plain numbers keeps negative figures unaltered in the export.
    return !text.empty() &&
           std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
           !PlainNumber(text);
}

}  // namespace

// Text without a formula start, comma, quote or line break is returned as is. Otherwise it is
// wrapped in quotes with inner quotes doubled: a"b becomes "a""b", and =1+2 becomes "'=1+2".
std::string CsvField(const std::string& text) {
    const bool formula = FormulaLike(text);
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    // Text from outside (a process named "=1+2+") stays text: a leading apostrophe, quoted.
    if (formula)
        quoted += '\'';
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Days since UnixEpochDays are scaled to microseconds and rounded to shed the double's error.
// Subtracting the offset then moves the value from local time to UTC: with an offset of +1 hour
// (3.6e9), a local 12:00 gives 11:00 UTC.
std::int64_t RecordTimeUs(double localDateTime, std::int64_t zoneOffsetUs) {
    const double localUs = std::round((localDateTime - UnixEpochDays) * MicrosecondsPerDay);
    return static_cast<std::int64_t>(localUs) - zoneOffsetUs;
}

// One clock reading is expressed both as UTC microseconds and as a local date-time; their
// difference is the offset, positive east of UTC.
std::int64_t LocalZoneOffsetUs() {
    const auto now = std::chrono::system_clock::now();
    const std::int64_t utcUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const double localUs = (LocalDateTime(now) - UnixEpochDays) * MicrosecondsPerDay;
    // Zones differ from UTC by whole minutes; rounding keeps the clock's jitter out.
    const double offsetMinutes = std::round((localUs - static_cast<double>(utcUs)) / 60e6);
    // A difference of 3,599,999,871 microseconds is 59.999998 minutes, which rounds to 60 and is
    // returned as 3,600,000,000.
    return static_cast<std::int64_t>(offsetMinutes) * 60'000'000;
}

IpAddress Ipv4AddressOfText(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return IpAddress{};
    Ipv4Octets octets;
    std::memcpy(octets.data(), &address.s_addr, octets.size());
    return IpAddress::V4(octets);
}

}  // namespace quillon
