/*
 * Turns packet bytes into display text for the chosen character set, and maps that set to and from
 * its stored name.
 */
#include "core/view/CharacterText.h"

#include "core/view/Cp932Text.h"

namespace quillon {

std::string CharacterText(std::string_view bytes, CharacterSet set) {
    if (set == CharacterSet::Cp932)
        return Cp932ToUtf8(bytes);
    // Starts as all dots and copies only printable ASCII in place, so the text has one character
    // for each input byte.
    std::string text(bytes.size(), '.');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b <= 0x7E)
            text[i] = static_cast<char>(b);
    }
    return text;
}

const char* CharacterSetName(CharacterSet set) {
    return set == CharacterSet::Ascii ? "ascii" : "cp932";
}

CharacterSet CharacterSetFromName(std::string_view name) {
    return name == "ascii" ? CharacterSet::Ascii : CharacterSet::Cp932;
}

}  // namespace quillon
