#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon {

// The one rule for texts that stand for numbers: leading blanks (spaces and tabs) skipped, then
// either an optional sign and decimal digits that fit a signed 32-bit integer, or a hexadecimal
// number introduced by "$", "x", "X", "0x" or "0X" (at most eight digits, either case, taken as a
// 32-bit pattern); nothing may follow. A sign belongs to decimal numbers only ("-$10" is not a
// number). Gives nothing for an empty text or any text that breaks the rule.
std::optional<std::int32_t> ParseNumberText(std::string_view text);

}  // namespace quillon
