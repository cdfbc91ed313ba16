#pragma once
// Packet bytes read as code page 932 (Shift-JIS) text, as the hex dump's character column and the
// ASCII View show them.

#include <string>
#include <string_view>

namespace quillon {

// `bytes` decoded as code page 932 into UTF-8: a byte or pair that the code page does not define,
// and a lead byte cut off at the end, each give "?" for its first byte and decoding goes on with
// the next. Never fails.
std::string Cp932ToUtf8(std::string_view bytes);

}  // namespace quillon
