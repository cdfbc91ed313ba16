#pragma once
// A followed stream as the ways "Follow Stream" shows it, and its bytes as "Save as..." writes
// them. Texts are UTF-8; bytes from the packets that would act (control and direction
// characters) are the window's to make visible.

#include <cstdint>
#include <string>
#include <vector>

#include "core/streams/FollowStream.h"

namespace quillon {

enum class StreamShowAs : std::uint8_t { Ascii, Utf8, HexDump, RawHex };
// Which ends' bytes are shown: both, or only the first's (0) or the second's (1).
enum class StreamSides : std::uint8_t { Both, First, Second };

// One run of text of one end, in stream order: bytes as text, or a gap's or a note's text.
struct StreamTextRun {
    int Side = 0;
    bool Note = false;  // "[N bytes missing]" and the like, not the stream's own bytes
    std::string Text;
};

// The stream shown as `showAs` for `sides`: each piece its own run, ending in a line break.
// ASCII shows printable ASCII, line feeds and tabs as they are and any other byte as ".";
// UTF-8 gives the bytes as they are (the window decodes them); both show a CR LF as one line
// break; a hex dump counts offsets per
// end; raw hex is one line of hex per piece.
std::vector<StreamTextRun> StreamTextRuns(const FollowedStream& stream, StreamShowAs showAs,
                                          StreamSides sides);

// The bytes of `sides` in stream order, gaps left out: what "Save as..." writes.
std::string StreamBytes(const FollowedStream& stream, StreamSides sides);

// Writes `bytes` to `path` in full, replacing it only once all is written (through a file beside
// it); false with the system's reason in `error` otherwise.
bool WriteStreamFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace quillon
