#pragma once
// What a second start sends to the running instance over the guard's socket: the command-line
// text, then, when it has files to open, a NUL and each path framed by its length.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Longest path a frame may carry (the system's PATH_MAX); a longer length is not one of ours.
inline constexpr std::size_t MaxHandOverPathBytes = 4096;
// Largest message the running instance takes from one start.
inline constexpr std::size_t MaxHandOverBytes = 256 * 1024;
inline constexpr std::size_t HandOverFrameHeaderBytes = 4;

struct HandOverMessage {
    std::string Text;                // the command-line text, as it came
    std::vector<std::string> Paths;  // in the order they were sent
    bool Damaged = false;            // a frame was cut short or claimed too many bytes
};

// `text` (which holds no NUL, as no command line does), then, when `paths` is not empty, one NUL
// and each path as a 4-byte big-endian length and its bytes. Empty paths, paths longer than
// MaxHandOverPathBytes and paths that would take the message beyond MaxHandOverBytes are left
// out.
std::string EncodeHandOver(std::string_view text, const std::vector<std::string>& paths);

// The text up to the first NUL (all of `bytes` without one), and the framed paths after it. A
// frame that is empty, longer than MaxHandOverPathBytes or cut short marks the message Damaged
// and drops every path; the text stays.
HandOverMessage DecodeHandOver(std::string_view bytes);

}  // namespace quillon
