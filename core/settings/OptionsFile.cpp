/*
 * Maps the 59-line options text to and from OptionsFileContent by fixed position: the adapter
 * line, the View block, the Capture block, the memory size and the capture mode keyword.
 * ReadOptionsText splits the bytes, refuses any other line count and reads each block through
 * ReadEditorBlock. WriteOptionsText emits the same order through AppendEditorBlock, so the two
 * must change together. SettingsFromLoadedState turns a loaded editor state into FilterSettings,
 * and each keyword table serves both reading and writing.
 */
#include "core/settings/OptionsFile.h"

#include "core/util/NumberText.h"

namespace quillon {

namespace {

constexpr std::string_view On = "ON";
constexpr std::string_view Off = "OFF";
constexpr std::string_view AllPortsKeyword = "ALL";
constexpr std::string_view SelectPortsKeyword = "SELECT";
constexpr std::string_view DirectIpKeyword = "IP";
constexpr std::string_view DirectMacKeyword = "MAC";
constexpr std::string_view LocalKeyword = "LOCAL";

// Lines of one editor's block: protocols, port mode, 12 ports, direction, address mode,
// 4 octets, 6 bytes.
constexpr std::size_t EditorBlockLines = 3 + 1 + PortSlotCount + 1 + 1 + 4 + 6;
constexpr std::size_t ViewBlockStart = 1;  // 0-based index of line 2
// Each block is 3+1+12+1+1+4+6 = 28 lines, so View spans indices 1..28, Capture 29..56, memory is
// 57 and mode 58.
constexpr std::size_t CaptureBlockStart = ViewBlockStart + EditorBlockLines;
constexpr std::size_t MemoryLine = CaptureBlockStart + EditorBlockLines;
constexpr std::size_t ModeLine = MemoryLine + 1;
// A change to the block layout that no longer adds up to OptionsLineCount stops the build here.
static_assert(ModeLine + 1 == OptionsLineCount, "the blocks must fill the 59 lines");

// Reads one editor block starting at `lines[first]`; `lines` holds all 59 lines.
FilterEditorState ReadEditorBlock(const std::vector<std::string>& lines, std::size_t first) {
    // `at` walks the block in the order AppendEditorBlock writes it; nothing is bounds-checked, so
    // the caller must pass all 59 lines.
    std::size_t at = first;
    FilterEditorState state;
    // Only an exact "ON" sets a flag; "on", "OFF" or any other text reads as off.
    state.Tcp = lines[at++] == On;
    state.Udp = lines[at++] == On;
    state.Icmp = lines[at++] == On;
    state.PortMode =
        lines[at++] == AllPortsKeyword ? PortFilterMode::AllPorts : PortFilterMode::SelectPorts;
    for (auto& port : state.PortTexts)
        port = lines[at++];
    // An unknown keyword leaves the optional empty, meaning no direction button selected.
    state.Direction = DirectionFromKeyword(lines[at++]);
    const std::string& address = lines[at++];
    // Any text other than "IP" or "MAC", not only "LOCAL", reads as Local.
    state.AddressMode = address == DirectIpKeyword    ? AddressFilterMode::DirectIp
                        : address == DirectMacKeyword ? AddressFilterMode::DirectMac
                                                      : AddressFilterMode::Local;
    for (auto& octet : state.OctetTexts)
        octet = lines[at++];
    for (auto& byte : state.MacTexts)
        byte = lines[at++];
    return state;
}

// Appends `text` as one line: a line end or NUL inside it would shift every later line, so
// those characters are left out.
void AppendLine(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    }
    // Every line, the last included, ends in CR LF; since SplitOptionLines starts no line after a
    // trailing end, 59 appended lines split back into 59.
    out.append("\r\n");
}

void AppendEditorBlock(std::string& out, const FilterEditorState& state) {
    AppendLine(out, state.Tcp ? On : Off);
    AppendLine(out, state.Udp ? On : Off);
    AppendLine(out, state.Icmp ? On : Off);
    AppendLine(out,
               state.PortMode == PortFilterMode::AllPorts ? AllPortsKeyword : SelectPortsKeyword);
    for (const auto& port : state.PortTexts)
        AppendLine(out, port);
    AppendLine(out, DirectionKeyword(state.Direction.value_or(FilterDirection::All)));
    AppendLine(out, state.AddressMode == AddressFilterMode::DirectIp    ? DirectIpKeyword
                    : state.AddressMode == AddressFilterMode::DirectMac ? DirectMacKeyword
                                                                        : LocalKeyword);
    for (const auto& octet : state.OctetTexts)
        AppendLine(out, octet);
    for (const auto& byte : state.MacTexts)
        AppendLine(out, byte);
}

}  // namespace

// Optionals compare with their presence, so no direction and All are unequal.
bool FilterEditorState::operator==(const FilterEditorState& other) const {
    return Tcp == other.Tcp && Udp == other.Udp && Icmp == other.Icmp &&
           PortMode == other.PortMode && PortTexts == other.PortTexts &&
           Direction == other.Direction && AddressMode == other.AddressMode &&
           OctetTexts == other.OctetTexts && MacTexts == other.MacTexts;
}

bool OptionsFileContent::operator==(const OptionsFileContent& other) const {
    return AdapterLine == other.AdapterLine && View == other.View && Capture == other.Capture &&
           CaptureMemoryMb == other.CaptureMemoryMb && Mode == other.Mode;
}

std::vector<std::string> SplitOptionLines(std::string_view bytes) {
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty input gives no lines, and a line end at the very end starts no further line because
    // `start` then equals the size.
    while (start < bytes.size()) {
        // Either CR or LF ends a line; a CR directly followed by LF is skipped as one end.
        // "a\r\nb\r\n" gives "a" and "b", while "a\n\rb" gives "a", "" and "b".
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(bytes.substr(start));
            break;
        }
        lines.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n')
            ++start;
    }
    return lines;
}

std::optional<OptionsFileContent> ReadOptionsText(std::string_view bytes) {
    const std::vector<std::string> lines = SplitOptionLines(bytes);
    // An empty file, with zero lines, is refused here as well.
    if (lines.size() != static_cast<std::size_t>(OptionsLineCount))
        return std::nullopt;

    OptionsFileContent content;
    content.AdapterLine = lines[0];
    content.View = ReadEditorBlock(lines, ViewBlockStart);
    content.Capture = ReadEditorBlock(lines, CaptureBlockStart);
    content.CaptureMemoryMb =
        ClampCaptureMemoryMb(ParseNumberText(lines[MemoryLine]).value_or(DefaultCaptureMemoryMb));
    // An unknown keyword leaves Mode empty; "MS" always reads as Memory, never Pcap.
    content.Mode = CaptureModeFromKeyword(lines[ModeLine]);
    return content;
}

std::string WriteOptionsText(const OptionsFileContent& content) {
    std::string out;
    out.reserve(512);
    AppendLine(out, content.AdapterLine);
    AppendEditorBlock(out, content.View);
    AppendEditorBlock(out, content.Capture);
    // Written as stored; reading it back applies the clamp again.
    AppendLine(out, std::to_string(content.CaptureMemoryMb));
    AppendLine(out, CaptureModeKeyword(content.Mode.value_or(CaptureMode::Memory)));
    return out;
}

FilterSettings SettingsFromLoadedState(const FilterEditorState& state) {
    FilterSettings settings;
    settings.Tcp = state.Tcp;
    settings.Udp = state.Udp;
    settings.Icmp = state.Icmp;
    // This fallback is SelectPorts, unlike FilterSettings' own AllPorts default.
    settings.PortMode = state.PortMode.value_or(PortFilterMode::SelectPorts);
    for (std::size_t i = 0; i < settings.Ports.size(); ++i) {
        // Empty or non-numeric text gives 0, which MatchPorts treats as an unused slot.
        settings.Ports[i] = ParseNumberText(state.PortTexts[i]).value_or(0);
    }
    settings.Direction = state.Direction.value_or(FilterDirection::All);
    settings.AddressMode = state.AddressMode.value_or(AddressFilterMode::Local);
    settings.IpOctets = state.OctetTexts;
    settings.MacBytes = state.MacTexts;
    // IpOctets and IpText come from the same texts, so they always agree after loading.
    settings.IpText = JoinIpOctets(state.OctetTexts);
    settings.MacText = JoinMacBytes(state.MacTexts);
    return settings;
}

const char* DirectionKeyword(FilterDirection direction) {
    switch (direction) {
        case FilterDirection::All:
            return "BOTH";
        case FilterDirection::Input:
            return "INPUT";
        case FilterDirection::Output:
            return "OUTPUT";
        case FilterDirection::Through:
            return "TROUGH";
        case FilterDirection::InputOutput:
            return "IO";
    }
    // Reached only for a value outside the enumerators.
    return "BOTH";
}

std::optional<FilterDirection> DirectionFromKeyword(std::string_view keyword) {
    // The reverse lookup tries each enumerator through DirectionKeyword, so both directions share
    // one table; matching is case-sensitive.
    for (const FilterDirection direction :
         {FilterDirection::All, FilterDirection::Input, FilterDirection::Output,
          FilterDirection::Through, FilterDirection::InputOutput}) {
        if (keyword == DirectionKeyword(direction))
            return direction;
    }
    return std::nullopt;
}

const char* CaptureModeKeyword(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::Memory:
            return "MS";
        case CaptureMode::BinaryFull:
            return "BS1";
        case CaptureMode::BinaryDataOnly:
            return "BS2";
        case CaptureMode::Ascii:
            return "AS";
        case CaptureMode::Pcap:  // kept beside the options file; the line reads as memory
            return "MS";
    }
    return "MS";
}

std::optional<CaptureMode> CaptureModeFromKeyword(std::string_view keyword) {
    // Pcap is left out because its keyword is also "MS"; only Memory can come back from that text.
    for (const CaptureMode mode : {CaptureMode::Memory, CaptureMode::BinaryFull,
                                   CaptureMode::BinaryDataOnly, CaptureMode::Ascii}) {
        if (keyword == CaptureModeKeyword(mode))
            return mode;
    }
    return std::nullopt;
}

}  // namespace quillon
