#pragma once
// The options file as text: 59 CR LF lines whose meaning comes from the line number. Reading and
// writing here work on what the two editors show; the forms move it into and out of controls.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/FilterSettings.h"

namespace quillon {

inline constexpr int OptionsLineCount = 59;
inline constexpr const char* OptionsFileName = "quillon.opt";
inline constexpr const char* NoDiskFlushFileName = "nodiskflush";

// What one filter editor (the dialog or the View Options panel) shows.
struct FilterEditorState {
    bool Tcp = true;
    bool Udp = true;
    bool Icmp = true;
    // Selected port radio button; nothing selected is saved like "Select Ports".
    std::optional<PortFilterMode> PortMode;
    std::array<std::string, PortSlotCount> PortTexts;
    std::optional<FilterDirection> Direction;  // none: no direction button selected
    std::optional<AddressFilterMode> AddressMode;
    std::array<std::string, 4> OctetTexts;
    std::array<std::string, 6> MacTexts;

    bool operator==(const FilterEditorState& other) const;
    bool operator!=(const FilterEditorState& other) const { return !(*this == other); }
};

struct OptionsFileContent {
    std::string AdapterLine;
    FilterEditorState View;
    FilterEditorState Capture;
    std::int32_t CaptureMemoryMb = DefaultCaptureMemoryMb;
    std::optional<CaptureMode> Mode;  // none: no Capture Mode entry checked

    bool operator==(const OptionsFileContent& other) const;
    bool operator!=(const OptionsFileContent& other) const { return !(*this == other); }
};

// Splits file bytes into lines at CR LF, lone CR and lone LF; a line end at the very end starts no
// further line; the text ends at the first NUL byte.
std::vector<std::string> SplitOptionLines(std::string_view bytes);

// The content of a file of exactly 59 lines; nothing for any other count (the caller then takes
// the defaults). Keywords compare byte for byte; an unknown direction or mode keyword gives no
// selection; a port line that is not a number still fills its edit text; line 58 is read as a
// number (10 when it is not one) and brought into 1..256.
std::optional<OptionsFileContent> ReadOptionsText(std::string_view bytes);

// 59 CR LF lines. A missing direction is written as "BOTH" and a missing mode as "MS", and CR, LF
// and NUL inside a text are left out, so a saved file always reads back as 59 lines.
std::string WriteOptionsText(const OptionsFileContent& content);

// The FilterSettings that an editor state loaded from the file stands for: ports read as numbers
// (0 when not one), IpText and MacText joined from the texts; Direction stays All and AddressMode
// Local where the state selects none.
FilterSettings SettingsFromLoadedState(const FilterEditorState& state);

// Keyword tables of the file.
const char* DirectionKeyword(FilterDirection direction);  // BOTH INPUT OUTPUT TROUGH IO
std::optional<FilterDirection> DirectionFromKeyword(std::string_view keyword);
const char* CaptureModeKeyword(CaptureMode mode);  // MS BS1 BS2 AS
std::optional<CaptureMode> CaptureModeFromKeyword(std::string_view keyword);

}  // namespace quillon
