/*
 * Decides which characters would move, hide or reorder shown text, and spells such a character as
 * an escape.
 */
#include "core/util/VisibleText.h"

#include <cstdio>

namespace quillon {

bool IsActingCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string ActingCharacterText(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
    return text;
}

}  // namespace quillon
