#include "core/view/PacketDetailText.h"

#include <cstdint>

#include "core/datagram/IpHeader.h"
#include "core/util/Format.h"

namespace quillon {

std::vector<std::pair<std::string, std::string>> PacketInfoRows(const TPacketRecord& record,
                                                                ByteView bytes) {
    std::vector<std::pair<std::string, std::string>> rows{
        {"Time", TimeText(record.Time)},
        {"Ethernet Type", "0800"},
        {"IP Version", std::to_string(bytes.U8(0) >> 4)},
        {"Length", std::to_string(record.Length)},
        {"Protocol", ProtocolName(record.Protocol)},
        {"Source IP", record.SourceIp.str()},
        {"Destination IP", record.DestIp.str()},
    };
    if (record.Protocol != ProtocolIcmp) {
        rows.emplace_back("Source Port",
                          std::to_string(static_cast<std::uint16_t>(record.SourcePort)));
        rows.emplace_back("Destination Port",
                          std::to_string(static_cast<std::uint16_t>(record.DestPort)));
    }
    return rows;
}

std::vector<std::string> AsciiViewLines(ByteView data) {
    std::vector<std::string> lines;
    std::string line;
    bool lineOpen = false;  // characters seen since the last line end
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t b = data.U8(i);
        if (b == 0)
            break;
        if (b == '\r' || b == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            lineOpen = false;
            if (b == '\r' && data.U8(i + 1) == '\n')
                ++i;
            continue;
        }
        line.push_back(static_cast<char>(b));
        lineOpen = true;
    }
    if (lineOpen)
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace quillon
