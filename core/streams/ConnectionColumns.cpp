/*
 * Turns TCP connection health entries into column captions, cell texts, a sort order and CSV text.
 * Number gives each counting or timing column as a double, and that value serves both sorting and
 * the default cell text. Addresses and the ending state are shown and compared through their own
 * code. Every comparison falls back to the stream number, so equal cells still sort the same way
 * each time.
 */
#include "core/streams/ConnectionColumns.h"

#include <cstdio>
#include <tuple>

#include "core/stats/ConversationColumns.h"

namespace quillon {

namespace {

// A negative value means no measurement, so the cell is empty. Otherwise it keeps three decimals:
// 12.3456 gives "12.346".
std::string Milliseconds(double value) {
    if (value < 0)
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Address and State columns fall to the default and give 0 here. Their text and their sort are
// handled by the callers.
double Number(ConnectionColumn column, const TcpConnectionHealth& c) {
    switch (column) {
        case ConnectionColumn::Stream:
            return static_cast<double>(c.Stream);
        case ConnectionColumn::PortA:
            return c.Ends[0].Port;
        case ConnectionColumn::PortB:
            return c.Ends[1].Port;
        case ConnectionColumn::Packets:
            return static_cast<double>(c.Packets);
        case ConnectionColumn::BytesAtoB:
            return static_cast<double>(c.Bytes[0]);
        case ConnectionColumn::BytesBtoA:
            return static_cast<double>(c.Bytes[1]);
        case ConnectionColumn::HandshakeRtt:
            return c.HandshakeRttMs;
        case ConnectionColumn::SmoothedRtt:
            return c.SmoothedRttMs;
        case ConnectionColumn::RetransmissionsAtoB:
            return static_cast<double>(c.Retransmissions[0]);
        case ConnectionColumn::RetransmissionsBtoA:
            return static_cast<double>(c.Retransmissions[1]);
        case ConnectionColumn::OutOfOrderAtoB:
            return static_cast<double>(c.OutOfOrder[0]);
        case ConnectionColumn::OutOfOrderBtoA:
            return static_cast<double>(c.OutOfOrder[1]);
        case ConnectionColumn::DuplicateAcks:
            return static_cast<double>(c.DuplicateAcks);
        case ConnectionColumn::ZeroWindows:
            return static_cast<double>(c.ZeroWindows);
        case ConnectionColumn::Resets:
            return static_cast<double>(c.Resets);
        case ConnectionColumn::Duration:
            // Duration is in microseconds here and in seconds in the cell text. Sorting only needs
            // the order, so the scale does not matter.
            return static_cast<double>(c.LastUs - c.FirstUs);
        default:
            return 0;
    }
}

}  // namespace

const char* ConnectionColumnCaption(ConnectionColumn column) {
    // Captions are found by the column's integer value, so their order must follow the
    // enumeration's order.
    static const char* const captions[ConnectionColumnCount] = {"Stream",
                                                                "Address A",
                                                                "Port A",
                                                                "Address B",
                                                                "Port B",
                                                                "Packets",
                                                                "Bytes A -> B",
                                                                "Bytes B -> A",
                                                                "Handshake RTT (ms)",
                                                                "Smoothed RTT (ms)",
                                                                "Retransmissions A -> B",
                                                                "Retransmissions B -> A",
                                                                "Out of order A -> B",
                                                                "Out of order B -> A",
                                                                "Duplicate ACKs",
                                                                "Zero windows",
                                                                "Resets",
                                                                "State",
                                                                "Duration (s)"};
    const int index = static_cast<int>(column);
    // A value outside the table gives an empty caption instead of reading past the array.
    return index >= 0 && index < ConnectionColumnCount ? captions[index] : "";
}

std::string ConnectionCellText(ConnectionColumn column, const TcpConnectionHealth& c) {
    switch (column) {
        case ConnectionColumn::AddressA:
            return IpAddressText(c.Ends[0].Address);
        case ConnectionColumn::AddressB:
            return IpAddressText(c.Ends[1].Address);
        case ConnectionColumn::HandshakeRtt:
            return Milliseconds(c.HandshakeRttMs);
        case ConnectionColumn::SmoothedRtt:
            return Milliseconds(c.SmoothedRttMs);
        case ConnectionColumn::Ending:
            return TcpEndingText(c.Ending);
        case ConnectionColumn::Duration: {
            char text[32];
            // Example: 1,500,000 µs gives "1.500".
            std::snprintf(text, sizeof text, "%.3f",
                          static_cast<double>(c.LastUs - c.FirstUs) / 1e6);
            return text;
        }
        default:
            // The remaining columns are whole numbers, so their double is cut back to an integer
            // for display: 42 packets gives "42". An RTT never reaches this default.
            return std::to_string(static_cast<long long>(Number(column, c)));
    }
}

bool ConnectionLess(ConnectionColumn column, const TcpConnectionHealth& a,
                    const TcpConnectionHealth& b) {
    switch (column) {
        case ConnectionColumn::AddressA:
            // Addresses sort by the address type's own < operator, not by their displayed text.
            if (a.Ends[0].Address != b.Ends[0].Address)
                return a.Ends[0].Address < b.Ends[0].Address;
            break;
        case ConnectionColumn::AddressB:
            if (a.Ends[1].Address != b.Ends[1].Address)
                return a.Ends[1].Address < b.Ends[1].Address;
            break;
        case ConnectionColumn::Ending: {
            // The ending state sorts by its displayed text, so the order is alphabetical, not by
            // code.
            const std::string x = TcpEndingText(a.Ending), y = TcpEndingText(b.Ending);
            if (x != y)
                return x < y;
            break;
        }
        default: {
            // A missing RTT (negative) sorts before every measured one.
            const double x = Number(column, a), y = Number(column, b);
            if (x != y)
                return x < y;
            break;
        }
    }
    // Ties go to the stream number. Equal streams give false, which keeps a strict ordering for
    // sorting.
    return a.Stream < b.Stream;
}

std::string ConnectionsCsv(const std::vector<TcpConnectionHealth>& connections) {
    std::string text;
    // One header row of captions, then one row per connection. Each cell holds the same text as
    // the table and goes through CsvField, and every row ends with CRLF.
    for (int column = 0; column < ConnectionColumnCount; ++column) {
        text += (column ? "," : "") +
                CsvField(ConnectionColumnCaption(static_cast<ConnectionColumn>(column)));
    }
    text += "\r\n";
    for (const TcpConnectionHealth& connection : connections) {
        for (int column = 0; column < ConnectionColumnCount; ++column) {
            text += (column ? "," : "") +
                    CsvField(ConnectionCellText(static_cast<ConnectionColumn>(column), connection));
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace quillon
