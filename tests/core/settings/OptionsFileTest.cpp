/*
 * Checks the 59-line options text: how bytes split into lines, that only exactly 59 lines read,
 * how keywords and the memory number are matched, which lines feed the view block and which the
 * capture block, and how loaded editor texts become FilterSettings. Most cases take the file the
 * writer produces with default controls and swap one line through WithLine, so they follow
 * whatever layout WriteOptionsText uses. Round trips then check that a save reads back equal, that
 * missing choices are written as valid defaults, and that line breaks inside a text cannot shift
 * later lines.
 */
#include "core/settings/OptionsFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

using Lines = std::vector<std::string>;

// The 59 lines of a file as the program writes it with every control at its default.
Lines DefaultLines() {
    OptionsFileContent content;
    content.AdapterLine = "eth0";
    content.View.PortMode = PortFilterMode::AllPorts;
    content.View.Direction = FilterDirection::All;
    content.View.AddressMode = AddressFilterMode::Local;
    // The capture block starts as a copy of the view block, so both blocks write the same default
    // keywords.
    content.Capture = content.View;
    content.Mode = CaptureMode::Memory;
    return SplitOptionLines(WriteOptionsText(content));
}

// CR LF by default, matching the writer; tests pass "\n" to check that LF-only files read the
// same.
std::string Join(const Lines& lines, std::string_view end = "\r\n") {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += end;
    }
    return text;
}

// The default file with line `number` (1-based) replaced by `text`.
std::string WithLine(int number, std::string text) {
    Lines lines = DefaultLines();
    // at() throws for a number outside 1..59 instead of writing past the vector.
    lines.at(static_cast<std::size_t>(number - 1)) = std::move(text);
    return Join(lines);
}

OptionsFileContent ReadOrFail(const std::string& text) {
    // A failed read is recorded as a test failure, but a default content is still returned, so the
    // remaining checks run and report.
    const auto content = ReadOptionsText(text);
    EXPECT_TRUE(content.has_value());
    return content.value_or(OptionsFileContent{});
}

TEST(OptionsFile, SplitsAtEveryKindOfLineEnd) {
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    };
    // "a\n\rb" gives three lines because LF followed by CR is two separate ends, unlike CR LF; a
    // final end opens no extra line, and the first NUL ends the text.
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR and lone LF", "a\rb\nc", {"a", "b", "c"}},
        {"LF then CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"a final line end starts no line", "a\r\n", {"a"}},
        {"an empty line before the end is a line", "a\r\n\r\n", {"a", ""}},
        {"a single line end is one empty line", "\n", {""}},
        {"nothing is no line", "", {}},
        {"the text ends at the first NUL", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"a NUL first leaves nothing", std::string("\0a\r\n", 4), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitOptionLines(c.bytes), c.lines) << c.name;
    }
}

TEST(OptionsFile, OnlyExactly59LinesAreRead) {
    const Lines lines = DefaultLines();
    ASSERT_EQ(lines.size(), 59u);
    EXPECT_TRUE(ReadOptionsText(Join(lines)));
    EXPECT_TRUE(ReadOptionsText(Join(lines, "\n"))) << "LF-only files read the same";
    EXPECT_EQ(ReadOptionsText(Join(lines, "\n")), ReadOptionsText(Join(lines)));
    // Dropping the last two bytes removes the final CR LF, and the 59th line still counts.
    EXPECT_TRUE(ReadOptionsText(Join(lines).substr(0, Join(lines).size() - 2)))
        << "the last line needs no line end";

    // A CR LF after the 59th line adds an empty 60th line and "x" adds a 60th line with text;
    // either fails, as do 58 lines.
    EXPECT_FALSE(ReadOptionsText(Join(lines) + "\r\n")) << "a 60th, empty line";
    EXPECT_FALSE(ReadOptionsText(Join(lines) + "x"));
    EXPECT_FALSE(ReadOptionsText(Join(Lines(lines.begin(), lines.end() - 1))));
    EXPECT_FALSE(ReadOptionsText(""));
    const std::string text = Join(lines);
    EXPECT_TRUE(ReadOptionsText(text + std::string("\0\r\nextra\r\n", 10)))
        << "what follows a NUL is not read";
    // A NUL at byte 30 ends the text there, leaving far fewer than 59 lines.
    EXPECT_FALSE(ReadOptionsText(text.substr(0, 30) + std::string("\0", 1) + text.substr(30)))
        << "a NUL inside the lines cuts the file short";
}

TEST(OptionsFile, KeywordsCompareByteForByte) {
    EXPECT_TRUE(ReadOrFail(WithLine(2, "ON")).View.Tcp);
    for (const char* notOn : {"on", " ON", "ON ", "", "OFF", "YES"}) {
        EXPECT_FALSE(ReadOrFail(WithLine(2, notOn)).View.Tcp) << '"' << notOn << '"';
    }
    EXPECT_FALSE(ReadOrFail(WithLine(32, "on")).Capture.Icmp);

    EXPECT_EQ(ReadOrFail(WithLine(5, "all")).View.PortMode, PortFilterMode::SelectPorts);
    EXPECT_EQ(ReadOrFail(WithLine(19, "ip")).View.AddressMode, AddressFilterMode::Local);

    // Direction keywords have no fallback: an unknown, lowercase or empty line leaves the
    // direction empty. Only the spelling TROUGH maps to Through; THROUGH does not.
    const std::pair<const char*, std::optional<FilterDirection>> directions[] = {
        {"BOTH", FilterDirection::All},
        {"INPUT", FilterDirection::Input},
        {"OUTPUT", FilterDirection::Output},
        {"TROUGH", FilterDirection::Through},
        {"IO", FilterDirection::InputOutput},
        {"THROUGH", std::nullopt},
        {"both", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [keyword, direction] : directions) {
        EXPECT_EQ(ReadOrFail(WithLine(18, keyword)).View.Direction, direction) << keyword;
        EXPECT_EQ(ReadOrFail(WithLine(46, keyword)).Capture.Direction, direction) << keyword;
    }

    const std::pair<const char*, std::optional<CaptureMode>> modes[] = {
        {"MS", CaptureMode::Memory},
        {"BS1", CaptureMode::BinaryFull},
        {"BS2", CaptureMode::BinaryDataOnly},
        {"AS", CaptureMode::Ascii},
        {"bs2", std::nullopt},
        {"MS ", std::nullopt},
    };
    for (const auto& [keyword, mode] : modes) {
        EXPECT_EQ(ReadOrFail(WithLine(59, keyword)).Mode, mode) << keyword;
    }
}

TEST(OptionsFile, TheMemoryLineIsANumberBroughtInto1To256) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"0", 1},  {"300", 256}, {"abc", 10},  {"$20", 32}, {"", 10},
        {"-5", 1}, {"256", 256}, {"  64", 64}, {"12 ", 10}, {"99999999999", 10},
    };
    for (const auto& [line, mb] : cases) {
        EXPECT_EQ(ReadOrFail(WithLine(58, line)).CaptureMemoryMb, mb) << '"' << line << '"';
    }
}

TEST(OptionsFile, EachBlockReadsOnlyItsOwnLines) {
    Lines lines = DefaultLines();
    lines[4] = "ALL";      // line 5
    lines[32] = "SELECT";  // line 33
    for (int i = 0; i < 4; ++i) {
        lines[static_cast<std::size_t>(19 + i)] = "10";                     // lines 20-23
        lines[static_cast<std::size_t>(47 + i)] = std::to_string(192 + i);  // lines 48-51
    }
    lines[5] = "80";   // line 6, view slot 1
    lines[33] = "53";  // line 34, capture slot 1
    const auto content = ReadOrFail(Join(lines));
    EXPECT_EQ(content.View.PortMode, PortFilterMode::AllPorts);
    EXPECT_EQ(content.Capture.PortMode, PortFilterMode::SelectPorts);
    EXPECT_EQ(SettingsFromLoadedState(content.View).IpText, "10.10.10.10");
    EXPECT_EQ(SettingsFromLoadedState(content.Capture).IpText, "192.193.194.195");
    EXPECT_EQ(content.View.PortTexts[0], "80");
    EXPECT_EQ(content.Capture.PortTexts[0], "53");
}

TEST(OptionsFile, LoadedTextsBecomeSettings) {
    FilterEditorState state;
    state.Tcp = false;
    state.PortMode = PortFilterMode::SelectPorts;
    // Port texts are read as numbers with no clamp: leading zeros drop, "http" and empty give 0,
    // -1 and 70000 stay as they are, and $1BB reads as hex 443.
    state.PortTexts = {"00080", "http", "", "-1", "70000", "$1BB", "0", "", "", "", "", "53"};
    state.Direction = std::nullopt;
    state.AddressMode = AddressFilterMode::DirectMac;
    state.OctetTexts = {"192", "168", "", "1"};
    state.MacTexts = {"00", "1a", "2B", "", "44", "zz"};

    const FilterSettings settings = SettingsFromLoadedState(state);
    const PortSlots ports{80, 0, 0, -1, 70000, 443, 0, 0, 0, 0, 0, 53};
    EXPECT_EQ(settings.Ports, ports);
    EXPECT_FALSE(settings.Tcp);
    EXPECT_TRUE(settings.Udp);
    EXPECT_EQ(settings.PortMode, PortFilterMode::SelectPorts);
    // Each unset choice falls back on its own: direction to All, address mode to Local, port mode
    // to Select Ports, as the last checks show.
    EXPECT_EQ(settings.Direction, FilterDirection::All) << "no direction selected stays All";
    EXPECT_EQ(settings.AddressMode, AddressFilterMode::DirectMac);
    // Octet and MAC texts are copied unchanged and then joined, so the empty octet leaves two dots
    // and "zz" passes through.
    EXPECT_EQ(settings.IpText, "192.168..1");
    EXPECT_EQ(settings.MacText, "00:1a:2B::44:zz");
    EXPECT_EQ(settings.IpOctets, state.OctetTexts);
    EXPECT_EQ(settings.MacBytes, state.MacTexts);

    state.AddressMode = std::nullopt;
    state.PortMode = std::nullopt;
    EXPECT_EQ(SettingsFromLoadedState(state).AddressMode, AddressFilterMode::Local);
    EXPECT_EQ(SettingsFromLoadedState(state).PortMode, PortFilterMode::SelectPorts);
}

// Moves most fields away from their defaults, including odd port texts and Direct Mac in the
// capture block, so a round trip that drops anything shows it.
OptionsFileContent EveryFieldSet() {
    OptionsFileContent content;
    content.AdapterLine = "veth-q0 (198.18.0.1)";
    content.View.Tcp = false;
    content.View.PortMode = PortFilterMode::SelectPorts;
    content.View.PortTexts = {"80", "", "abc", "$20", "", "", "", "", "", "", "", "65535"};
    content.View.Direction = FilterDirection::Through;
    content.View.AddressMode = AddressFilterMode::DirectIp;
    content.View.OctetTexts = {"198", "18", "0", "2"};
    content.View.MacTexts = {"00", "11", "22", "33", "44", "55"};
    content.Capture.Icmp = false;
    content.Capture.PortMode = PortFilterMode::AllPorts;
    content.Capture.PortTexts[11] = "22";
    content.Capture.Direction = FilterDirection::InputOutput;
    content.Capture.AddressMode = AddressFilterMode::DirectMac;
    content.Capture.OctetTexts = {"", "168", "", ""};
    content.CaptureMemoryMb = 200;
    content.Mode = CaptureMode::BinaryDataOnly;
    return content;
}

TEST(OptionsFile, WhatIsWrittenReadsBackTheSame) {
    const OptionsFileContent content = EveryFieldSet();
    const std::string text = WriteOptionsText(content);
    const Lines lines = SplitOptionLines(text);
    ASSERT_EQ(lines.size(), 59u);
    // Rejoining with CR LF reproduces the text only if each of the 59 lines, the last one
    // included, ends in CR LF.
    EXPECT_EQ(Join(lines), text) << "every line ends with CR LF";
    EXPECT_EQ(lines[0], "veth-q0 (198.18.0.1)");
    EXPECT_EQ(lines[1], "OFF");
    EXPECT_EQ(lines[4], "SELECT");
    EXPECT_EQ(lines[17], "TROUGH");
    EXPECT_EQ(lines[18], "IP");
    EXPECT_EQ(lines[45], "IO");
    EXPECT_EQ(lines[46], "MAC") << "Direct Mac survives a save";
    EXPECT_EQ(lines[57], "200");
    EXPECT_EQ(lines[58], "BS2");

    const auto read = ReadOptionsText(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, content);
    // Writing the read content again gives identical bytes, so reading and writing lose nothing
    // for this content.
    EXPECT_EQ(WriteOptionsText(*read), text);
}

TEST(OptionsFile, MacOnLine19SurvivesReadAndWrite) {
    const auto content = ReadOrFail(WithLine(19, "MAC"));
    EXPECT_EQ(content.View.AddressMode, AddressFilterMode::DirectMac);
    EXPECT_EQ(SplitOptionLines(WriteOptionsText(content))[18], "MAC");
}

TEST(OptionsFile, MissingChoicesAreWrittenAsDefaultsSoTheFileStaysValid) {
    OptionsFileContent content = EveryFieldSet();
    content.View.Direction = std::nullopt;
    content.Capture.Direction = std::nullopt;
    content.View.PortMode = std::nullopt;
    content.View.AddressMode = std::nullopt;
    content.Mode = std::nullopt;
    const Lines lines = SplitOptionLines(WriteOptionsText(content));
    ASSERT_EQ(lines.size(), 59u);
    // An unset port mode is written as SELECT, while the other unset choices take BOTH, LOCAL and
    // MS.
    EXPECT_EQ(lines[4], "SELECT") << "no port button selected saves like Select Ports";
    EXPECT_EQ(lines[17], "BOTH");
    EXPECT_EQ(lines[18], "LOCAL");
    EXPECT_EQ(lines[45], "BOTH");
    EXPECT_EQ(lines[58], "MS");

    // A file whose keywords are unknown reads, and its next save is valid again.
    const auto unknown = ReadOrFail(WithLine(59, "??"));
    EXPECT_FALSE(unknown.Mode);
    EXPECT_TRUE(ReadOptionsText(WriteOptionsText(unknown)));
}

TEST(OptionsFile, LineBreaksInsideATextCannotShiftTheLines) {
    OptionsFileContent content = EveryFieldSet();
    content.AdapterLine = "eth\r\n0";
    content.View.OctetTexts[0] = std::string(
        "19\0"
        "8",
        4);
    content.Capture.MacTexts[5] = "\r";
    const auto read = ReadOptionsText(WriteOptionsText(content));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->AdapterLine, "eth0");
    EXPECT_EQ(read->View.OctetTexts[0], "198");
    EXPECT_EQ(read->Capture.MacTexts[5], "");
    EXPECT_EQ(read->Mode, CaptureMode::BinaryDataOnly);
}

}  // namespace
}  // namespace quillon
