#include "files/AsciiDump.h"

#include <charconv>
#include <cstddef>

#include "capture/IpHeader.h"
#include "common/Format.h"

namespace quillon {

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view SeparatorStart = "--------- ";
constexpr std::string_view SeparatorEnd =
    " ------------------------------------------------------\r\n";
constexpr std::size_t BytesPerLine = 16;

// Writes `value` in decimal to `out`.
void AppendDecimal(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// One labelled line: the label is already padded to 26 characters.
void AppendLabel(std::string& out, std::string_view paddedLabel, std::string_view value) {
    out.append(paddedLabel);
    out.append(value);
    out.append(LineEnd);
}

void AppendNumberLine(std::string& out, std::string_view paddedLabel, std::uint64_t value,
                      std::string_view unit = {}) {
    out.append(paddedLabel);
    AppendDecimal(out, value);
    out.append(unit);
    out.append(LineEnd);
}

// The bytes as "XX " groups, 16 to a line, the last line holding what remains.
void AppendHexLines(std::string& out, ByteView bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    char line[BytesPerLine * 3 + 2];
    std::size_t used = 0;
    for (const std::uint8_t byte : bytes) {
        line[used++] = Digits[byte >> 4];
        line[used++] = Digits[byte & 0x0F];
        line[used++] = ' ';
        if (used == BytesPerLine * 3) {
            line[used++] = '\r';
            line[used++] = '\n';
            out.append(line, used);
            used = 0;
        }
    }
    if (used > 0) {
        line[used++] = '\r';
        line[used++] = '\n';
        out.append(line, used);
    }
}

}  // namespace

void AppendAsciiDumpBlock(std::string& out, const DumpInputs& in) {
    const std::size_t hexLines = (in.Bytes.size() + BytesPerLine - 1) / BytesPerLine;
    out.reserve(out.size() + 420 + in.Bytes.size() * 3 + hexLines * 2);

    out.append(SeparatorStart);
    out.append(ZeroPad(in.Number, 5));
    out.append(SeparatorEnd);
    AppendLabel(out, "[Time]                    ", TimeText(in.Time));
    AppendLabel(out, "[Ethernet type]           ", in.EtherType);
    AppendNumberLine(out, "[IP Version]              ", in.IpVersion);
    AppendNumberLine(out, "[Length]                  ", in.Bytes.size(), " byte");
    AppendLabel(out, "[Protocol]                ", ProtocolName(in.Protocol));
    AppendLabel(out, "[Source IP]               ", in.SourceIp);
    AppendLabel(out, "[Destination IP]          ", in.DestIp);
    if (in.Protocol == ProtocolTcp || in.Protocol == ProtocolUdp) {
        AppendNumberLine(out, "[Source port]             ", in.SourcePort);
        AppendNumberLine(out, "[Destination port]        ", in.DestPort);
    }
    AppendHexLines(out, in.Bytes);
}

}  // namespace quillon
