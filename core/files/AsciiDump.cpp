/*
 * Turns one packet into a text block: a separator line carrying the packet number, up to nine
 * labelled lines with values from column 27, then the bytes as hexadecimal, 16 to a line, every
 * line ending in CR LF. Writing happens in two steps. AsciiDumpBlockCapacity gives an upper bound
 * first; WriteAsciiDumpBlock then fills a raw buffer through helpers that each return the pointer
 * past what they wrote, and the caller keeps only the part before the returned end. Hex lines go
 * through AVX2 two lines at a time, then SSSE3 one line at a time, then a scalar table for the
 * rest, with the processor checked once per process.
 */
#include "core/files/AsciiDump.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/datagram/IpHeader.h"
#include "core/files/BatchedFileOutput.h"
#include "core/util/Format.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quillon {

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view SeparatorStart = "--------- ";
constexpr std::string_view SeparatorEnd =
    " ------------------------------------------------------\r\n";
// Every label literal in WriteAsciiDumpBlock is padded to exactly this many characters.
constexpr std::size_t LabelWidth = 26;
// Seven lines always appear and two port lines appear for TCP and UDP. The capacity counts all
// nine either way.
constexpr std::size_t LabelLines = 9;
constexpr std::size_t NumberZeros = 5;  // the packet number is padded to this width
constexpr std::size_t MaxDecimal = 20;  // digits of the largest 64-bit value
constexpr std::size_t BytesPerLine = 16;
constexpr std::size_t GroupWidth = 3;  // "XX "

// Copies `text` and returns the position just past it, so calls can be nested into one chain.
char* Put(char* to, std::string_view text) {
    return to + text.copy(to, text.size());
}

// Twenty characters hold any 64-bit value, which matches the MaxDecimal reserved per number in the
// capacity.
char* PutDecimal(char* to, std::uint64_t value) {
    return std::to_chars(to, to + MaxDecimal, value).ptr;
}

// One labelled line: the label is already padded to LabelWidth characters.
char* PutLabel(char* to, std::string_view paddedLabel, std::string_view value) {
    return Put(Put(Put(to, paddedLabel), value), LineEnd);
}

// Writes the label, the decimal value, the optional unit and CR LF. For example, 60 with " byte"
// gives "60 byte".
char* PutNumberLine(char* to, std::string_view paddedLabel, std::uint64_t value,
                    std::string_view unit = {}) {
    return Put(Put(PutDecimal(Put(to, paddedLabel), value), unit), LineEnd);
}

// "XX " and one spare byte for every byte value. A group is copied as four bytes, one store; the
// spare byte lands where the next group or the line end is written right after, so it never
// shows and never reaches past the line.
struct HexGroups {
    // Four bytes per entry let each group be copied with one fixed-size memcpy.
    char Groups[256][4];
    constexpr HexGroups() : Groups() {
        constexpr char Digits[] = "0123456789ABCDEF";
        for (int value = 0; value < 256; ++value) {
            Groups[value][0] = Digits[value >> 4];
            Groups[value][1] = Digits[value & 0x0F];
            Groups[value][2] = ' ';
            Groups[value][3] = ' ';
        }
    }
};
constexpr HexGroups Hex;

// Rounds up: 33 bytes give 3 lines, and 0 bytes give none.
std::size_t HexLineCount(ByteView bytes) {
    return (bytes.size() + BytesPerLine - 1) / BytesPerLine;
}

// One line of 1 to 16 bytes as "XX " groups and the line end.
char* PutHexLine(char* to, const std::uint8_t* bytes, std::size_t count) {
    // Groups are written at a 3-byte stride. Each spare fourth byte is overwritten by the next
    // group or, after the last one, by the '\r' at count × 3.
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(to + i * GroupWidth, Hex.Groups[bytes[i]], 4);
    }
    return Put(to + count * GroupWidth, LineEnd);
}

#if defined(__x86_64__) || defined(__i386__)
// PutHexLines checks this macro to include the vector paths.
#define QUILLON_HEX_LINES_SSSE3 1

// Full lines through byte shuffles: sixteen bytes become their 32 digits in two table look-ups,
// and three shuffles place the digits and spaces of the 48 characters. Any x86-64 processor of the
// last fifteen years has these instructions; HexLinesFast says whether this one does.
__attribute__((target("ssse3"))) char* PutFullHexLinesSsse3(char* to, const std::uint8_t* from,
                                                            std::size_t lines) {
    // This is used as a shuffle source: a nibble 0–15 used as an index picks its hexadecimal
    // character.
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // Where each output character comes from: a digit of the first eight bytes (first pair
    // register), of the last eight (second), or -1 for a space.
    constexpr char Gap = -1;
    // Each mask entry picks one digit from a pairs register. Gap is -1, which has the high bit
    // set, so the shuffle writes zero there and the spaces masks OR a ' ' into those positions.
    const __m128i first0 = _mm_setr_epi8(0, 1, Gap, 2, 3, Gap, 4, 5, Gap, 6, 7, Gap, 8, 9, Gap, 10);
    const __m128i first1 =
        _mm_setr_epi8(11, Gap, 12, 13, Gap, 14, 15, Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap);
    const __m128i second1 =
        _mm_setr_epi8(Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap, 0, 1, Gap, 2, 3, Gap, 4, 5);
    const __m128i second2 =
        _mm_setr_epi8(Gap, 6, 7, Gap, 8, 9, Gap, 10, 11, Gap, 12, 13, Gap, 14, 15, Gap);
    const __m128i spaces0 = _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
    const __m128i spaces1 = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0);
    const __m128i spaces2 =
        _mm_setr_epi8(' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ');
    for (std::size_t line = 0; line < lines; ++line, from += BytesPerLine) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        // The 16-bit shift pulls bits of the neighbouring byte into each byte's high nibble; the
        // AND keeps only the four wanted bits.
        const __m128i high =
            _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, nibble));
        // Interleaving high and low digits gives "HL" for each byte, in byte order.
        const __m128i pairs0 = _mm_unpacklo_epi8(high, low);  // digits of bytes 0..7
        const __m128i pairs1 = _mm_unpackhi_epi8(high, low);  // digits of bytes 8..15
        const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(pairs0, first0), spaces0);
        // Characters 16–31 take the end of bytes 0–7 (byte 5's second digit, then bytes 6 and 7)
        // and the start of bytes 8–15. Each shuffle leaves zeros where the other one fills, so OR
        // joins them.
        const __m128i out1 = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(pairs0, first1), _mm_shuffle_epi8(pairs1, second1)),
            spaces1);
        const __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(pairs1, second2), spaces2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), out2);
        // 48 characters have been stored, and CR LF follows them.
        to = Put(to + BytesPerLine * GroupWidth, LineEnd);
    }
    return to;
}

// Two full lines at a time: the same steps in the two halves of 256-bit registers, which shuffle
// each half on its own, so the first line lives in the low half and the second in the high one.
__attribute__((target("avx2"))) char* PutFullHexLinesAvx2(char* to, const std::uint8_t* from,
                                                          std::size_t linePairs) {
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                            'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    constexpr char Gap = -1;
    const __m256i first0 =
        _mm256_setr_epi8(0, 1, Gap, 2, 3, Gap, 4, 5, Gap, 6, 7, Gap, 8, 9, Gap, 10, 0, 1, Gap, 2, 3,
                         Gap, 4, 5, Gap, 6, 7, Gap, 8, 9, Gap, 10);
    const __m256i first1 =
        _mm256_setr_epi8(11, Gap, 12, 13, Gap, 14, 15, Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap,
                         11, Gap, 12, 13, Gap, 14, 15, Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap);
    const __m256i second1 =
        _mm256_setr_epi8(Gap, Gap, Gap, Gap, Gap, Gap, Gap, Gap, 0, 1, Gap, 2, 3, Gap, 4, 5, Gap,
                         Gap, Gap, Gap, Gap, Gap, Gap, Gap, 0, 1, Gap, 2, 3, Gap, 4, 5);
    const __m256i second2 =
        _mm256_setr_epi8(Gap, 6, 7, Gap, 8, 9, Gap, 10, 11, Gap, 12, 13, Gap, 14, 15, Gap, Gap, 6,
                         7, Gap, 8, 9, Gap, 10, 11, Gap, 12, 13, Gap, 14, 15, Gap);
    const __m256i spaces0 =
        _mm256_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, 0, ' ', 0, 0,
                         ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
    const __m256i spaces1 =
        _mm256_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, 0, ' ', 0, 0,
                         ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0);
    const __m256i spaces2 =
        _mm256_setr_epi8(' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', ' ', 0, 0, ' ',
                         0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ');
    constexpr std::size_t LineChars = BytesPerLine * GroupWidth;
    // Each pass loads 32 bytes, so the caller passes only whole pairs of full lines.
    for (std::size_t pair = 0; pair < linePairs; ++pair, from += 2 * BytesPerLine) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i high =
            _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, nibble));
        const __m256i pairs0 = _mm256_unpacklo_epi8(high, low);
        const __m256i pairs1 = _mm256_unpackhi_epi8(high, low);
        const __m256i out0 = _mm256_or_si256(_mm256_shuffle_epi8(pairs0, first0), spaces0);
        const __m256i out1 = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(pairs0, first1),
                                                             _mm256_shuffle_epi8(pairs1, second1)),
                                             spaces1);
        const __m256i out2 = _mm256_or_si256(_mm256_shuffle_epi8(pairs1, second2), spaces2);
        // The low 128 bits hold the first line and the high 128 bits the second, so they are
        // stored in that order.
        for (const int half : {0, 1}) {
            const __m128i part0 =
                half == 0 ? _mm256_castsi256_si128(out0) : _mm256_extracti128_si256(out0, 1);
            const __m128i part1 =
                half == 0 ? _mm256_castsi256_si128(out1) : _mm256_extracti128_si256(out1, 1);
            const __m128i part2 =
                half == 0 ? _mm256_castsi256_si128(out2) : _mm256_extracti128_si256(out2, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), part0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), part1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), part2);
            to = Put(to + LineChars, LineEnd);
        }
    }
    return to;
}

bool HexLinesFast() {
    // The static is initialised once, on first call, and later calls reuse the answer.
    static const bool fast = __builtin_cpu_supports("ssse3");
    return fast;
}

bool HexLinePairsFast() {
    static const bool fast = __builtin_cpu_supports("avx2");
    return fast;
}
#endif

// The bytes 16 to a line, the last line holding what remains. This runs for every byte of an
// ASCII capture; full lines have a fixed count, so their loop is unrolled.
char* PutHexLines(char* to, ByteView bytes) {
    const std::uint8_t* from = bytes.data();
    std::size_t left = bytes.size();
#ifdef QUILLON_HEX_LINES_SSSE3
    if (HexLinePairsFast() && left >= 2 * BytesPerLine) {
        const std::size_t pairs = left / (2 * BytesPerLine);
        to = PutFullHexLinesAvx2(to, from, pairs);
        from += pairs * 2 * BytesPerLine;
        left -= pairs * 2 * BytesPerLine;
    }
    if (HexLinesFast() && left >= BytesPerLine) {
        const std::size_t lines = left / BytesPerLine;
        to = PutFullHexLinesSsse3(to, from, lines);
        from += lines * BytesPerLine;
        left -= lines * BytesPerLine;
    }
#endif
    for (; left >= BytesPerLine; left -= BytesPerLine, from += BytesPerLine) {
        to = PutHexLine(to, from, BytesPerLine);
    }
    if (left > 0) {
        to = PutHexLine(to, from, left);
    }
    return to;
}

}  // namespace

// Adds the fixed texts, the variable strings, and 20 digits each for the IP version, length and
// two ports, plus CR LF per line. The number gets its own size plus 5, which covers it padded or
// not. The port lines are always counted, so the bound can exceed what is written.
std::size_t AsciiDumpBlockCapacity(const DumpInputs& in) {
    const std::size_t lineEnds = (LabelLines + HexLineCount(in.Bytes)) * LineEnd.size();
    return SeparatorStart.size() + in.Number.size() + NumberZeros + SeparatorEnd.size() +
           LabelLines * LabelWidth + 12 /* time */ + in.EtherType.size() + 4 * MaxDecimal +
           5 /* " byte" */ + std::strlen(ProtocolName(in.Protocol)) + in.SourceIp.size() +
           in.DestIp.size() + lineEnds + in.Bytes.size() * GroupWidth;
}

char* WriteAsciiDumpBlock(char* to, const DumpInputs& in) {
    to = Put(to, SeparatorStart);
    to = Put(to, ZeroPad(in.Number, NumberZeros));
    to = Put(to, SeparatorEnd);
    to = PutLabel(to, "[Time]                    ", TimeText(in.Time));
    to = PutLabel(to, "[Ethernet type]           ", in.EtherType);
    to = PutNumberLine(to, "[IP Version]              ", in.IpVersion);
    to = PutNumberLine(to, "[Length]                  ", in.Bytes.size(), " byte");
    to = PutLabel(to, "[Protocol]                ", ProtocolName(in.Protocol));
    to = PutLabel(to, "[Source IP]               ", in.SourceIp);
    to = PutLabel(to, "[Destination IP]          ", in.DestIp);
    // Only TCP and UDP have ports, so other protocols get seven labelled lines.
    if (in.Protocol == ProtocolTcp || in.Protocol == ProtocolUdp) {
        to = PutNumberLine(to, "[Source port]             ", in.SourcePort);
        to = PutNumberLine(to, "[Destination port]        ", in.DestPort);
    }
    return PutHexLines(to, in.Bytes);
}

// Grows `out` by the capacity, writes, then shrinks it back to the bytes actually written.
void AppendAsciiDumpBlock(std::string& out, const DumpInputs& in) {
    const std::size_t start = out.size();
    out.resize(start + AsciiDumpBlockCapacity(in));
    char* const begin = out.data() + start;
    out.resize(start + static_cast<std::size_t>(WriteAsciiDumpBlock(begin, in) - begin));
}

void AddRecordDumpBlock(BatchedFileOutput& out, std::int64_t number, const TPacketRecord& record,
                        ByteView bytes) {
    // 24 characters hold any 64-bit signed value with its sign.
    char numberText[24];
    const auto numberEnd = std::to_chars(numberText, numberText + sizeof numberText, number).ptr;
    char etherType[8];
    // "%04X" gives at least four upper-case hexadecimal digits, and snprintf keeps the result
    // within the 8-byte buffer.
    std::snprintf(etherType, sizeof etherType, "%04X", static_cast<unsigned>(record.EtherType));
    DumpInputs in;
    in.Number = std::string_view(numberText, static_cast<std::size_t>(numberEnd - numberText));
    in.Time = record.Time;
    in.EtherType = etherType;
    in.IpVersion = 4;
    in.Protocol = record.Protocol;
    // These views point into `record`, which only needs to outlive this call.
    in.SourceIp = record.SourceIp.view();
    in.DestIp = record.DestIp.view();
    // The casts keep the low 16 bits of each port.
    in.SourcePort = static_cast<std::uint16_t>(record.SourcePort);
    in.DestPort = static_cast<std::uint16_t>(record.DestPort);
    in.Bytes = bytes;
    // Reserves the upper bound, then advances by the length actually written.
    char* const start = out.Reserve(AsciiDumpBlockCapacity(in));
    out.Advance(static_cast<std::size_t>(WriteAsciiDumpBlock(start, in) - start));
}

}  // namespace quillon
