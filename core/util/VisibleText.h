#pragma once
// The rule for text from outside the program (process names and command lines, host names, file
// names, libpcap's and the system's messages) about to be shown: a character that would act on
// the text instead of standing in it is shown by its code, never obeyed.

#include <string>

namespace quillon {

// True for a character that, shown as it is, moves, hides or reorders the text around it: the C0
// controls, DEL, the C1 controls, the line and paragraph separators, and the marks, embeddings,
// overrides and isolates of text direction (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069).
bool IsActingCharacter(char32_t c);

// How an acting character is shown instead: "\u" and four upper-case hexadecimal digits
// ("\u202E", "\u000A").
std::string ActingCharacterText(char32_t c);

}  // namespace quillon
