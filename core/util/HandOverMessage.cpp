/*
 * Builds and reads what a second start sends: EncodeHandOver appends the text, one NUL before the
 * first path that fits, then each path as a four-byte big-endian length and its bytes;
 * DecodeHandOver splits at the first NUL and walks the frames, dropping every path if one is bad.
 */
#include "core/util/HandOverMessage.h"

#include <cstdint>

namespace quillon {

std::string EncodeHandOver(std::string_view text, const std::vector<std::string>& paths) {
    std::string message(text);
    bool separated = false;
    for (const std::string& path : paths) {
        if (path.empty() || path.size() > MaxHandOverPathBytes) {
            continue;
        }
        // The NUL is counted only before the first accepted path, so the size check includes it.
        const std::size_t separator = separated ? 0 : 1;
        if (message.size() + separator + HandOverFrameHeaderBytes + path.size() >
            MaxHandOverBytes) {
            // Stopping here drops every later path too, even shorter ones.
            break;
        }
        if (!separated) {
            message.push_back('\0');
            separated = true;
        }
        const auto length = static_cast<std::uint32_t>(path.size());
        // High byte first: a length of 300 gives 00 00 01 2C.
        for (int shift = 24; shift >= 0; shift -= 8) {
            message.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
        message += path;
    }
    return message;
}

HandOverMessage DecodeHandOver(std::string_view bytes) {
    HandOverMessage message;
    const std::size_t separator = bytes.find('\0');
    message.Text = std::string(bytes.substr(0, separator));
    if (separator == std::string_view::npos) {
        return message;
    }
    std::string_view rest = bytes.substr(separator + 1);
    while (!rest.empty()) {
        if (rest.size() < HandOverFrameHeaderBytes) {
            message.Damaged = true;
            break;
        }
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < HandOverFrameHeaderBytes; ++i) {
            length = length << 8 | static_cast<std::uint8_t>(rest[i]);
        }
        rest.remove_prefix(HandOverFrameHeaderBytes);
        // The encoder never writes an empty frame, so a zero length counts as damage.
        if (length == 0 || length > MaxHandOverPathBytes || length > rest.size()) {
            message.Damaged = true;
            break;
        }
        message.Paths.emplace_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    if (message.Damaged) {
        message.Paths.clear();
    }
    return message;
}

}  // namespace quillon
