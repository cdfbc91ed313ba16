#pragma once
// What tshark gives for the same streams, read back into per-direction texts that compare with
// Quillon's: bytes as they are, a gap as "[N bytes missing]".

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/streams/FollowStream.h"

namespace quillon::streamtests {

// The output of `command` (run by the shell), and whether it ended with 0.
inline std::pair<bool, std::string> Output(const std::string& command) {
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {false, text};
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    const int status = ::pclose(pipe);
    return {status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
}

inline bool HaveTshark() {
    return Output("command -v tshark >/dev/null 2>&1").first;
}

// One stream as two texts, by side.
using SideTexts = std::pair<std::string, std::string>;

// Both sides of a followed stream; the pieces given up only because the packets ended are left
// out when `withAfterEnd` is false (tshark never gives them).
inline SideTexts SidesOf(const FollowedStream& stream, bool withAfterEnd = false) {
    SideTexts sides;
    for (const FollowChunk& chunk : stream.Chunks) {
        if (chunk.AfterEnd && !withAfterEnd)
            continue;
        std::string& side = chunk.Side == 0 ? sides.first : sides.second;
        side += chunk.Missing ? MissingBytesText(chunk.Missing) : chunk.Bytes;
    }
    return sides;
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// tshark's follow,KIND,raw texts of streams 0..count-1 of `kind` ("tcp" or "udp") in `path`,
// in one run; empty when tshark fails.
inline std::map<long long, SideTexts> TsharkStreams(const std::string& path,
                                                    const std::string& kind, long long count) {
    std::map<long long, SideTexts> streams;
    if (count == 0)
        return streams;
    std::string command = "tshark -n -r '" + path + "' -q";
    for (long long n = 0; n < count; ++n)
        command += " -z follow," + kind + ",raw," + std::to_string(n);
    const auto [ok, text] = Output(command + " 2>/dev/null");
    if (!ok)
        return streams;
    long long current = -1;
    std::size_t at = 0;
    const std::string filter = "Filter: " + kind + ".stream eq ";
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind(filter, 0) == 0) {
            current = std::stoll(line.substr(filter.size()));
            streams[current];
            continue;
        }
        if (current < 0 || line.empty() || line.rfind("Node ", 0) == 0 || line[0] == '=' ||
            line.rfind("Follow:", 0) == 0)
            continue;
        const bool second = line[0] == '\t';
        if (second)
            line.erase(0, 1);
        std::string bytes;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            bytes += static_cast<char>(HexValue(line[i]) * 16 + HexValue(line[i + 1]));
        // tshark writes a gap as this text, with a NUL after it.
        const std::string gapEnd = " bytes missing in capture file]";
        if (!bytes.empty() && bytes[0] == '[' && bytes.find(gapEnd) != std::string::npos &&
            bytes.back() == '\0') {
            bytes = MissingBytesText(std::stoull(bytes.substr(1)));
        }
        (second ? streams[current].second : streams[current].first) += bytes;
    }
    return streams;
}

}  // namespace quillon::streamtests
