/*
 * Checks the text block the ASCII dump writes for one packet: a separator with the packet number,
 * label lines whose values start in column 27, and hex lines of up to 16 bytes, each line ended by
 * CR LF. Inputs fills a DumpInputs around a byte pattern, Block appends one block to an empty
 * string, and Lines splits the result so that tests can check each line. The last test compares
 * WriteAsciiDumpBlock, writing into a raw buffer of AsciiDumpBlockCapacity bytes, with
 * AppendAsciiDumpBlock for the same inputs.
 */
#include "core/files/AsciiDump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/datagram/IpHeader.h"

namespace quillon {
namespace {

// 09:15:03.007 on some day.
constexpr double QuarterPastNine = 45000.0 + (9 * 3600 + 15 * 60 + 3 + 0.007) / 86400.0;

// Byte i is i * 0x11 + 0x0A wrapped to 8 bits, which makes the hex lines easy to follow: byte 0 is
// 0A, and byte 15 is 265 mod 256 = 09.
std::vector<std::uint8_t> Bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 0x11 + 0x0A);
    return bytes;
}

// Addresses and ports are fixed. The Ethernet type and IP version keep the values DumpInputs
// starts with, which the first test expects to print as 0800 and 4.
DumpInputs Inputs(const std::vector<std::uint8_t>& bytes, std::uint8_t protocol,
                  std::string_view number = "1") {
    DumpInputs in;
    in.Number = number;
    in.Time = QuarterPastNine;
    in.Protocol = protocol;
    in.SourceIp = "198.18.0.1";
    in.DestIp = "198.18.0.2";
    in.SourcePort = 49152;
    in.DestPort = 80;
    // The view points into `bytes`, which must outlive the returned inputs.
    in.Bytes = ByteView(bytes.data(), bytes.size());
    return in;
}

std::string Block(const DumpInputs& in) {
    std::string out;
    AppendAsciiDumpBlock(out, in);
    return out;
}

// The lines of `text`, each of which must end with CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A trailing piece without CR LF is reported as a failure and left out of the result.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "text after the last CR LF";
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// 40 bytes make two full hex lines and one of 8. Each byte is followed by a space, including the
// last one before CR LF.
TEST(AsciiDump, ATcpBlockIsExactlyTheLinesAReaderExpects) {
    const auto bytes = Bytes(40);
    const std::string expected =
        "--------- 00001 ------------------------------------------------------\r\n"
        "[Time]                    09:15:03.007\r\n"
        "[Ethernet type]           0800\r\n"
        "[IP Version]              4\r\n"
        "[Length]                  40 byte\r\n"
        "[Protocol]                TCP\r\n"
        "[Source IP]               198.18.0.1\r\n"
        "[Destination IP]          198.18.0.2\r\n"
        "[Source port]             49152\r\n"
        "[Destination port]        80\r\n"
        "0A 1B 2C 3D 4E 5F 70 81 92 A3 B4 C5 D6 E7 F8 09 \r\n"
        "1A 2B 3C 4D 5E 6F 80 91 A2 B3 C4 D5 E6 F7 08 19 \r\n"
        "2A 3B 4C 5D 6E 7F 90 A1 \r\n";
    EXPECT_EQ(Block(Inputs(bytes, ProtocolTcp)), expected);
}

TEST(AsciiDump, EveryValueStartsInColumn27) {
    const auto bytes = Bytes(40);
    const auto lines = Lines(Block(Inputs(bytes, ProtocolUdp)));
    // One separator, nine label lines (ports included for UDP), and three hex lines for 40 bytes.
    ASSERT_EQ(lines.size(), 1u + 9u + 3u);
    // Separator width: 10 characters of dashes and space, the five-digit number, a space and 54
    // dashes, 70 in all.
    EXPECT_EQ(lines[0].size(), 10u + 5u + 1u + 54u);
    for (std::size_t i = 1; i <= 9; ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_GT(lines[i].size(), 26u);
        EXPECT_EQ(lines[i][0], '[');
        // Index 25 is the last padding space, and index 26 (column 27) is the first character of
        // the value.
        EXPECT_EQ(lines[i][25], ' ');
        EXPECT_NE(lines[i][26], ' ');
    }
    EXPECT_EQ(lines[5], "[Protocol]                UDP");
}

TEST(AsciiDump, IcmpHasNoPortLines) {
    const auto bytes = Bytes(28);
    const auto lines = Lines(Block(Inputs(bytes, ProtocolIcmp)));
    // Without the two port lines there are seven labels, and 28 bytes make one line of 16 and one
    // of 12.
    ASSERT_EQ(lines.size(), 1u + 7u + 2u);
    EXPECT_EQ(lines[5], "[Protocol]                ICMP");
    EXPECT_EQ(lines[7], "[Destination IP]          198.18.0.2");
    EXPECT_EQ(lines[8], "0A 1B 2C 3D 4E 5F 70 81 92 A3 B4 C5 D6 E7 F8 09 ");
    EXPECT_EQ(lines[9], "1A 2B 3C 4D 5E 6F 80 91 A2 B3 C4 D5 ");
}

TEST(AsciiDump, HexLinesHoldSixteenBytesAndTheRemainder) {
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> hexLineLengths;
    };
    // Each byte takes three characters, so a full line is 48 long and a lone byte 3. Zero bytes
    // leave only the ten header lines.
    const Case cases[] = {
        {32, {48, 48}},  // a multiple of 16 adds no shorter line
        {33, {48, 48, 3}},
        {1, {3}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto bytes = Bytes(c.bytes);
        const auto lines = Lines(Block(Inputs(bytes, ProtocolTcp)));
        ASSERT_EQ(lines.size(), 10u + c.hexLineLengths.size());
        // lines[4] is the Length label, after the separator, Time, Ethernet type and IP version.
        EXPECT_EQ(lines[4], "[Length]                  " + std::to_string(c.bytes) + " byte");
        for (std::size_t i = 0; i < c.hexLineLengths.size(); ++i) {
            EXPECT_EQ(lines[10 + i].size(), c.hexLineLengths[i]);
        }
    }
}

// Every byte value, in full lines and in the short last line, reads as two upper-case digits and
// a space, in the order of the bytes.
TEST(AsciiDump, HexLinesShowEveryByteValueInOrder) {
    for (const std::size_t size :
         {std::size_t{15}, std::size_t{16}, std::size_t{31}, std::size_t{256}, std::size_t{1428}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        std::string want;
        for (std::size_t i = 0; i < size; ++i) {
            char group[4];
            std::snprintf(group, sizeof group, "%02X ", bytes[i]);
            want += group;
            // A line break follows every 16th byte and the last byte, which gives the dump's short
            // final line.
            if (i % 16 == 15 || i + 1 == size)
                want += "\r\n";
        }
        const std::string block = Block(Inputs(bytes, ProtocolIcmp));
        ASSERT_GE(block.size(), want.size());
        // Only the hex tail of the block is compared, so the label lines above it need not be
        // rebuilt.
        EXPECT_EQ(block.substr(block.size() - want.size()), want);
    }
}

TEST(AsciiDump, PacketNumbersGetFiveDigitsAtLeast) {
    const auto bytes = Bytes(20);
    const std::pair<const char*, const char*> cases[] = {
        {"1", "--------- 00001 -"},
        {"99999", "--------- 99999 -"},
        {"100000", "--------- 100000 -"},
    };
    for (const auto& [number, start] : cases) {
        const std::string block = Block(Inputs(bytes, ProtocolUdp, number));
        // rfind with position 0 tests only for a prefix.
        EXPECT_EQ(block.rfind(start, 0), 0u) << block.substr(0, 20);
    }
}

TEST(AsciiDump, BlocksFollowEachOtherWithoutABlankLine) {
    const auto first = Bytes(20);
    const auto second = Bytes(24);
    std::string out = "kept ";
    AppendAsciiDumpBlock(out, Inputs(first, ProtocolUdp, "1"));
    const std::size_t firstEnd = out.size();
    AppendAsciiDumpBlock(out, Inputs(second, ProtocolIcmp, "2"));
    EXPECT_EQ(out.rfind("kept --------- 00001 ", 0), 0u);
    // The first block's 20 bytes end with 3C 4D (pattern bytes 18 and 19), and the second
    // separator follows their CR LF directly. The second block ends with byte 23, 0x91.
    EXPECT_EQ(out.substr(firstEnd - 8, 8 + 16), "3C 4D \r\n--------- 00002 ");
    EXPECT_EQ(out.substr(out.size() - 5), "91 \r\n");
}

// The live writer puts blocks straight into a buffer sized by AsciiDumpBlockCapacity; a block
// reaching past it would overwrite memory. The buffer is exactly that size, so ASan sees any
// overrun, and the bytes must be those of the appended block.
TEST(AsciiDump, WrittenBlockStaysWithinItsCapacity) {
    // The named protocols, plus one more protocol number.
    const std::uint8_t protocols[] = {ProtocolIcmp, ProtocolTcp, ProtocolUdp, 47};
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 1428, 65535};
    for (const std::uint8_t protocol : protocols) {
        for (const std::size_t size : sizes) {
            const std::vector<std::uint8_t> bytes = Bytes(size);
            // Odd sizes take the largest 64-bit unsigned value in decimal, and even sizes an empty
            // number, so the separator is tried at both extremes.
            DumpInputs in = Inputs(bytes, protocol, size % 2 ? "18446744073709551615" : "");
            // The widest IP version and port values, so that every label line reaches its longest.
            in.IpVersion = 4294967295u;
            in.SourcePort = 65535;
            in.EtherType = "86DD";
            const std::size_t capacity = AsciiDumpBlockCapacity(in);
            std::vector<char> buffer(capacity);
            const char* const begin = buffer.data();
            const char* const end = WriteAsciiDumpBlock(buffer.data(), in);
            // The block may come out shorter than the capacity, but never longer.
            ASSERT_LE(end - begin, static_cast<std::ptrdiff_t>(capacity));
            EXPECT_EQ(std::string(begin, end), Block(in))
                << "protocol " << int{protocol} << ", " << size << " bytes";
        }
    }
}

}  // namespace
}  // namespace quillon
