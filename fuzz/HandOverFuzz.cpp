// Arbitrary bytes as a later start's message: decoding never reads beyond them, a message that
// decodes whole encodes back to the same bytes, and a damaged one carries no path.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/HandOverMessage.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const HandOverMessage message = DecodeHandOver(bytes);
    Require(message.Text.find('\0') == std::string::npos);
    if (message.Damaged) {
        Require(message.Paths.empty());
        return 0;
    }
    for (const std::string& path : message.Paths)
        Require(!path.empty() && path.size() <= MaxHandOverPathBytes);
    // A lone NUL with no frame after it carries nothing and is not sent again.
    if (size <= MaxHandOverBytes && !(message.Paths.empty() && message.Text.size() < size))
        Require(EncodeHandOver(message.Text, message.Paths) == bytes);
    return 0;
}
