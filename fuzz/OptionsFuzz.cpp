// Arbitrary options file bytes: whatever reads as a file must write back as 59 lines that read
// as the same content, with a missing direction or mode filled in as BOTH or MS.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings/OptionsFile.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

// Reads `bytes` and, when they hold a file, checks the write-and-read-again round trip.
void CheckRoundTrip(std::string_view bytes) {
    const auto lines = SplitOptionLines(bytes);
    for (const auto& line : lines) {
        Require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    }

    const auto content = ReadOptionsText(bytes);
    Require(content.has_value() == (lines.size() == static_cast<std::size_t>(OptionsLineCount)));
    if (!content)
        return;
    Require(content->CaptureMemoryMb >= MinCaptureMemoryMb &&
            content->CaptureMemoryMb <= MaxCaptureMemoryMb);
    (void)SettingsFromLoadedState(content->View);
    (void)SettingsFromLoadedState(content->Capture);

    const std::string written = WriteOptionsText(*content);
    const auto reread = ReadOptionsText(written);
    Require(reread.has_value());

    OptionsFileContent expected = *content;
    if (!expected.View.Direction)
        expected.View.Direction = FilterDirection::All;
    if (!expected.Capture.Direction)
        expected.Capture.Direction = FilterDirection::All;
    if (!expected.Mode)
        expected.Mode = CaptureMode::Memory;
    Require(*reread == expected);
    Require(WriteOptionsText(*reread) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckRoundTrip(bytes);

    // Few inputs happen to hold exactly 59 lines, so the lines of every input are also brought to
    // 59 (cut or padded with empty lines) to reach the reader's every line.
    auto lines = SplitOptionLines(bytes);
    lines.resize(static_cast<std::size_t>(OptionsLineCount));
    std::string file;
    for (const auto& line : lines) {
        file += line;
        file += "\n";
    }
    CheckRoundTrip(file);
    return 0;
}
