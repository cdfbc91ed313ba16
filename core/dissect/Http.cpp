// HTTP/1.x: the request or status line and the header lines of a segment that opens a message.
#include <cstring>
#include <string>

#include "core/dissect/DissectParts.h"

namespace quillon {

namespace {

// Request methods recognised at the very start of a segment; each must be followed by a space.
const char* const Methods[] = {"GET",     "POST",  "HEAD",  "PUT",    "DELETE",
                               "OPTIONS", "PATCH", "TRACE", "CONNECT"};

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Only ASCII letters are lowered; every other byte stays as it is.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Maps a header name to its filter name, ignoring case. An unlisted header gives an empty name,
// and its line then gets no separate value field.
std::string HeaderField(const std::string& name) {
    const std::string lower = Lower(name);
    if (lower == "host")
        return "http.host";
    if (lower == "user-agent")
        return "http.user_agent";
    if (lower == "accept")
        return "http.accept";
    if (lower == "content-type")
        return "http.content_type";
    if (lower == "content-length")
        return "http.content_length_header";
    if (lower == "server")
        return "http.server";
    if (lower == "connection")
        return "http.connection";
    if (lower == "location")
        return "http.location";
    if (lower == "referer")
        return "http.referer";
    if (lower == "cookie")
        return "http.cookie";
    if (lower == "set-cookie")
        return "http.set_cookie";
    if (lower == "date")
        return "http.date";
    if (lower == "last-modified")
        return "http.last_modified";
    if (lower == "transfer-encoding")
        return "http.transfer_encoding";
    return "";
}

}  // namespace

bool DissectHttp(DissectState& state, std::size_t start, std::size_t end) {
    const ByteView& b = state.Bytes;
    // The first line decides: a known method and a space, or "HTTP/1.".
    const std::string head = PrintableText(b.Slice(start, start + 8));
    bool request = false;
    for (const char* method : Methods) {
        if (StartsWith(head, (std::string(method) + " ").c_str()))
            request = true;
    }
    if (!request && !StartsWith(head, "HTTP/1."))
        return false;
    Field& layer = state.NewLayer("http", "Hypertext Transfer Protocol", start, end - start);
    std::size_t pos = start;
    bool first = true;
    std::string info;
    while (pos < end) {
        std::size_t eol = pos;
        // Lines end at LF. A CR just before it is dropped from the line text but still counts in
        // the line's bytes.
        while (eol < end && b.U8(eol) != '\n')
            ++eol;
        // No LF is left, so the header goes on in a later segment: the rest is marked and decoding
        // stops.
        if (eol >= end) {
            AddLabel(layer, "", "[Header continues in a later segment]", pos, end - pos);
            break;
        }
        std::size_t lineEnd = eol;
        if (lineEnd > pos && b.U8(lineEnd - 1) == '\r')
            --lineEnd;
        const std::string line = PrintableText(b.Slice(pos, lineEnd));
        const std::size_t next = eol + 1;
        // An empty line ends the header. Any bytes after it are counted as the body, without being
        // decoded.
        if (line.empty()) {
            AddLabel(layer, "", "\\r\\n", pos, next - pos);
            if (next < end)
                AddNumber(layer, "http.file_data", "File Data", end - next, next, end - next,
                          std::to_string(end - next) + " bytes");
            break;
        }
        if (first) {
            first = false;
            // The first line, as printable text, becomes the summary.
            info = line;
            const std::size_t space1 = line.find(' ');
            // With no space at all, space1 is npos and space1 + 1 wraps to 0. The second search
            // then scans the whole line and also finds nothing.
            const std::size_t space2 = line.find(' ', space1 + 1);
            Field& lineField = AddLabel(layer, "", line + "\\r\\n", pos, next - pos);
            if (request) {
                AddText(lineField, "http.request.method", "Request Method", line.substr(0, space1),
                        pos, space1);
                if (space2 != std::string::npos) {
                    AddText(lineField, "http.request.uri", "Request URI",
                            line.substr(space1 + 1, space2 - space1 - 1), pos + space1 + 1,
                            space2 - space1 - 1);
                    AddText(lineField, "http.request.version", "Request Version",
                            line.substr(space2 + 1), pos + space2 + 1, line.size() - space2 - 1);
                } else {
                    AddMalformed(lineField, "request line without a version", pos, lineEnd);
                }
            } else {
                AddText(lineField, "http.response.version", "Response Version",
                        line.substr(0, space1), pos,
                        space1 == std::string::npos ? line.size() : space1);
                if (space1 != std::string::npos) {
                    // The status code is the three characters after the first space, kept as a
                    // number only if all three are digits. For "HTTP/1.1 404 Not Found", space1 is
                    // 8, so the code 404 sits at line offsets 9 to 11, and the phrase "Not Found"
                    // starts after space2 at 12.
                    const std::string code = line.substr(space1 + 1, 3);
                    std::uint64_t value = 0;
                    bool digits = code.size() == 3;
                    for (char c : code) {
                        digits = digits && c >= '0' && c <= '9';
                        value = value * 10 + static_cast<std::uint64_t>(c - '0');
                    }
                    if (digits)
                        AddNumber(lineField, "http.response.code", "Status Code", value,
                                  pos + space1 + 1, 3);
                    if (space2 != std::string::npos)
                        AddText(lineField, "http.response.phrase", "Response Phrase",
                                line.substr(space2 + 1), pos + space2 + 1,
                                line.size() - space2 - 1);
                }
            }
        } else {
            const std::size_t colon = line.find(':');
            const std::string lineName = request ? "http.request.line" : "http.response.line";
            // The line serves as both label and value. Its shown text is then reset to the raw
            // line, without the "label: value" form.
            Field& header = AddText(layer, lineName, line, line + "\\r\\n", pos, next - pos);
            header.Text = line + "\\r\\n";
            if (colon != std::string::npos) {
                const std::string name = HeaderField(line.substr(0, colon));
                std::size_t valueAt = colon + 1;
                // Spaces after the colon are skipped, so the value's offset points at its first
                // character.
                while (valueAt < line.size() && line[valueAt] == ' ')
                    ++valueAt;
                if (!name.empty()) {
                    AddText(header, name, line.substr(0, colon), line.substr(valueAt),
                            pos + valueAt, line.size() - valueAt);
                }
            }
        }
        pos = next;
    }
    // The summary is the first complete line. It stays empty when even that line has no LF in this
    // segment.
    state.SetInfo("HTTP", info);
    return true;
}

}  // namespace quillon
