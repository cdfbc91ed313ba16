#pragma once
// Packet bytes as the text of the hex dump's character column and the ASCII View, in the
// character set the View menu chooses.

#include <string>
#include <string_view>

namespace quillon {

enum class CharacterSet {
    Cp932,  // Shift-JIS (code page 932): bytes above 0x7F read as katakana and kanji
    Ascii,  // printable ASCII only
};

// `bytes` as UTF-8 text: through Cp932ToUtf8 for Cp932; for Ascii each byte from 0x20 to 0x7E as
// itself and every other byte as ".". Never fails.
std::string CharacterText(std::string_view bytes, CharacterSet set);

// "cp932" or "ascii", as quillon.ini keeps the choice; any other text reads as Cp932.
const char* CharacterSetName(CharacterSet set);
CharacterSet CharacterSetFromName(std::string_view name);

}  // namespace quillon
