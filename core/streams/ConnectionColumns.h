#pragma once
// The columns of the "Connections" view and of its CSV: each TCP connection's ends and health.

#include <string>

#include "core/streams/TcpHealth.h"

namespace quillon {

enum class ConnectionColumn {
    Stream = 0,
    AddressA,
    PortA,
    AddressB,
    PortB,
    Packets,
    BytesAtoB,
    BytesBtoA,
    HandshakeRtt,
    SmoothedRtt,
    RetransmissionsAtoB,
    RetransmissionsBtoA,
    OutOfOrderAtoB,
    OutOfOrderBtoA,
    DuplicateAcks,
    ZeroWindows,
    Resets,
    Ending,
    Duration,
};
inline constexpr int ConnectionColumnCount = 19;

const char* ConnectionColumnCaption(ConnectionColumn column);

// Text of one cell: counts plain, round trips in milliseconds with three decimals (empty where
// none was measured), the duration in seconds, the ending as "open", "closed" or "reset".
std::string ConnectionCellText(ConnectionColumn column, const TcpConnectionHealth& connection);

// Whether `a` sorts before `b` by `column`: numbers by value (an unmeasured round trip first),
// addresses by their bytes, the ending by its text; ties by stream number.
bool ConnectionLess(ConnectionColumn column, const TcpConnectionHealth& a,
                    const TcpConnectionHealth& b);

// The connections as CSV: a header line of the captions, then a line per connection.
std::string ConnectionsCsv(const std::vector<TcpConnectionHealth>& connections);

}  // namespace quillon
