/*
 * Turns a followed stream's chunks into display runs, into raw bytes, or into a file on disk.
 * StreamTextRuns walks the chunks in order and skips those of ends not shown. It makes a note run
 * for each gap and a text run for each byte chunk, in the chosen view. It keeps one running offset
 * per end, so each end's hex dump carries on from where that end's last chunk stopped. StreamBytes
 * joins the shown bytes, and WriteStreamFile writes them to a temporary file beside the target,
 * syncs it and renames it over the target.
 */
#include "core/streams/StreamText.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillon {

namespace {

// A chunk whose Side is neither 0 nor 1 is shown only with Both.
bool Shown(const FollowChunk& chunk, StreamSides sides) {
    return sides == StreamSides::Both || (sides == StreamSides::First && chunk.Side == 0) ||
           (sides == StreamSides::Second && chunk.Side == 1);
}

const char Hex[] = "0123456789abcdef";

// A carriage return that ends a line with the line feed after it: the text views show the pair
// as one line break.
bool CrBeforeLf(const std::string& bytes, std::size_t at) {
    // The bounds check keeps a CR that is a chunk's last byte. Each chunk is checked alone, so a
    // CR ending one chunk with its LF in the next is still shown.
    return bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n';
}

// Each line holds 16 bytes: an 8-digit hex offset and two spaces, then each byte's hex and a
// space, with one more space after the eighth, then a space and the printable characters. For
// example, "AB\r" at offset 0x20 gives "00000020  41 42 0d", padding, then " AB.". Empty bytes
// give empty text.
std::string HexDump(const std::string& bytes, std::uint64_t offset) {
    std::string text;
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        char head[24];
        // 24 chars hold the widest 64-bit offset (16 digits), the two spaces and the terminator.
        std::snprintf(head, sizeof head, "%08llx  ",
                      static_cast<unsigned long long>(offset + line));
        text += head;
        std::string chars;
        for (std::size_t i = 0; i < 16; ++i) {
            if (line + i < bytes.size()) {
                const auto value = static_cast<std::uint8_t>(bytes[line + i]);
                text += Hex[value >> 4];
                text += Hex[value & 15];
                text += ' ';
                chars += value >= 0x20 && value < 0x7F ? static_cast<char>(value) : '.';
            } else {
                text += "   ";
            }
            if (i == 7)
                text += ' ';
        }
        text += ' ' + chars + '\n';
    }
    return text;
}

}  // namespace

std::vector<StreamTextRun> StreamTextRuns(const FollowedStream& stream, StreamShowAs showAs,
                                          StreamSides sides) {
    std::vector<StreamTextRun> runs;
    // Both gap counts and byte counts advance an end's offset, so a dump's offsets are positions
    // in that end's stream, gaps included.
    std::uint64_t offsets[2] = {0, 0};
    for (const FollowChunk& chunk : stream.Chunks) {
        if (!Shown(chunk, sides))
            continue;
        StreamTextRun run;
        run.Side = chunk.Side;
        if (chunk.Missing != 0) {
            run.Note = true;
            run.Text = MissingBytesText(chunk.Missing) + "\n";
            offsets[chunk.Side] += chunk.Missing;
            runs.push_back(std::move(run));
            continue;
        }
        switch (showAs) {
            case StreamShowAs::Ascii:
                for (std::size_t at = 0; at < chunk.Bytes.size(); ++at) {
                    const char byte = chunk.Bytes[at];
                    const auto value = static_cast<std::uint8_t>(byte);
                    // The CR of a CR LF pair is dropped, and the LF alone makes the line break.
                    if (CrBeforeLf(chunk.Bytes, at))
                        continue;
                    run.Text += (value >= 0x20 && value < 0x7F) || byte == '\n' || byte == '\t'
                                    ? byte
                                    : '.';
                }
                break;
            case StreamShowAs::Utf8:
                for (std::size_t at = 0; at < chunk.Bytes.size(); ++at) {
                    if (!CrBeforeLf(chunk.Bytes, at))
                        run.Text += chunk.Bytes[at];
                }
                break;
            case StreamShowAs::HexDump:
                run.Text = HexDump(chunk.Bytes, offsets[chunk.Side]);
                break;
            case StreamShowAs::RawHex:
                for (const char byte : chunk.Bytes) {
                    const auto value = static_cast<std::uint8_t>(byte);
                    run.Text += Hex[value >> 4];
                    run.Text += Hex[value & 15];
                }
                break;
        }
        offsets[chunk.Side] += chunk.Bytes.size();
        // Raw hex and text that does not end in a line feed get their break here; an empty chunk
        // yields a run of just "\n".
        if (run.Text.empty() || run.Text.back() != '\n')
            run.Text += '\n';
        runs.push_back(std::move(run));
    }
    // The over-limit note goes on Side 0 and is added whatever `sides` is.
    if (stream.BytesOverLimit != 0) {
        runs.push_back(
            {0, true,
             "[" + std::to_string(stream.BytesOverLimit) + " bytes beyond the stream limit]\n"});
    }
    return runs;
}

// Only chunks' Bytes are joined; a gap's Missing count writes nothing.
std::string StreamBytes(const FollowedStream& stream, StreamSides sides) {
    std::string bytes;
    for (const FollowChunk& chunk : stream.Chunks) {
        if (Shown(chunk, sides))
            bytes += chunk.Bytes;
    }
    return bytes;
}

bool WriteStreamFile(const std::string& path, const std::string& bytes, std::string& error) {
    // mkstemp replaces the six X's with a unique name in the target's own directory, so the rename
    // below stays on one file system.
    std::string temporary = path + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = write(descriptor, bytes.data() + written, bytes.size() - written);
        // An interrupted write is retried without counting it as a failure.
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write that puts nothing but gives no error is reported as out of space, so the
            // loop cannot spin forever.
            error = std::strerror(put < 0 ? errno : ENOSPC);
            close(descriptor);
            unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    // Syncing before the rename means the target is replaced only by data already on disk. The
    // temporary file is removed on failure, and `path` stays as it was.
    if (fsync(descriptor) != 0 || close(descriptor) != 0) {
        error = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    // Until this rename succeeds, the old file at `path` is untouched.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace quillon
