#include "files/AsciiDump.h"

#include <charconv>
#include <cstddef>
#include <cstring>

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

// "XX " for every byte value, so a hex line is built from table lookups alone.
struct HexGroups {
    char Groups[256][3];
    constexpr HexGroups() : Groups() {
        constexpr char Digits[] = "0123456789ABCDEF";
        for (int value = 0; value < 256; ++value) {
            Groups[value][0] = Digits[value >> 4];
            Groups[value][1] = Digits[value & 0x0F];
            Groups[value][2] = ' ';
        }
    }
};
constexpr HexGroups Hex;

// The bytes as "XX " groups, 16 to a line, the last line holding what remains. The text is
// written in place: this runs for every packet of an ASCII capture.
void AppendHexLines(std::string& out, ByteView bytes) {
    const std::size_t lines = (bytes.size() + BytesPerLine - 1) / BytesPerLine;
    const std::size_t start = out.size();
    out.resize(start + bytes.size() * 3 + lines * LineEnd.size());
    char* to = out.data() + start;
    std::size_t inLine = 0;
    for (const std::uint8_t byte : bytes) {
        std::memcpy(to, Hex.Groups[byte], 3);
        to += 3;
        if (++inLine == BytesPerLine) {
            *to++ = '\r';
            *to++ = '\n';
            inLine = 0;
        }
    }
    if (inLine > 0) {
        *to++ = '\r';
        *to++ = '\n';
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
