#pragma once
// Small text helpers shared by the list, the detail views, the dump and the settings code.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// Time of day of a date-time value (days since 1899-12-30 plus the fraction of the day) as
// "HH:MM:SS.mmm", rounded to the nearest millisecond; half a millisecond before midnight gives
// 00:00:00.000. Always 12 characters; a value that is not finite gives 00:00:00.000.
std::string TimeText(double dateTime);

// `text` with zeros in front up to `width` characters, never more than 90 zeros; a text at least
// `width` long comes back unchanged.
std::string ZeroPad(std::string_view text, std::uint8_t width);

// `path` with one trailing "/" added unless it already ends with one; "" gives "/".
std::string WithTrailingBackslash(std::string_view path);

// Directory of the running executable, ending with "/"; "./" when it cannot be found.
std::string ProgramDir();

// True when every character of `text` is a hexadecimal digit (either case); "" gives true.
bool IsHexText(std::string_view text);

// `value` in decimal with "," between groups of three digits ("#,##0"): 1024 gives "1,024".
std::string GroupedDecimal(std::int64_t value);

}  // namespace quillon
