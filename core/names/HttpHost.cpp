#include "core/names/HttpHost.h"

#include <string_view>

#include "core/names/HostName.h"

namespace quillon {

namespace {

constexpr std::size_t MaxMethodLength = 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// Splits whole lines off the front of the text; a line ends at LF, with or without CR before it.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The next line without its end; false when no whole line is left.
    bool Next(std::string_view& line) {
        const std::size_t end = text_.find('\n');
        if (end == std::string_view::npos)
            return false;
        line = text_.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        text_.remove_prefix(end + 1);
        return true;
    }
    // The first byte of the next line, or 0 when none is left.
    char Peek() const { return text_.empty() ? '\0' : text_.front(); }

  private:
    std::string_view text_;
};

// "METHOD /target HTTP/1.x" in origin form (or "*"): a request the address it went to serves.
bool IsOriginRequestLine(std::string_view line) {
    const std::size_t methodEnd = line.find(' ');
    if (methodEnd == 0 || methodEnd == std::string_view::npos || methodEnd > MaxMethodLength)
        return false;
    for (std::size_t i = 0; i < methodEnd; ++i) {
        if (line[i] < 'A' || line[i] > 'Z')
            return false;
    }
    const std::string_view rest = line.substr(methodEnd + 1);
    const std::size_t targetEnd = rest.find(' ');
    if (targetEnd == std::string_view::npos)
        return false;
    const std::string_view target = rest.substr(0, targetEnd);
    const std::string_view version = rest.substr(targetEnd + 1);
    const bool originForm = target == "*" || (!target.empty() && target.front() == '/');
    return originForm && version.size() == 8 && version.substr(0, 7) == "HTTP/1." &&
           version[7] >= '0' && version[7] <= '9';
}

// The host of a Host value: "name", "name:port"; nothing for "[v6]" or a port that is no number.
std::optional<std::string> HostOfValue(std::string_view value) {
    if (!value.empty() && value.front() == '[')
        return std::nullopt;
    const std::size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = value.substr(colon + 1);
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        value = value.substr(0, colon);
    }
    return HostNameText(value);
}

}  // namespace

std::optional<std::string> HttpHostName(ByteView payload) {
    Lines lines(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    std::string_view line;
    if (!lines.Next(line) || !IsOriginRequestLine(line))
        return std::nullopt;
    while (lines.Next(line) && !line.empty()) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !EqualsNoCase(line.substr(0, colon), "host"))
            continue;
        std::string value(Trim(line.substr(colon + 1)));
        // Folded continuation lines (obsolete, still sent by old clients) join with one space.
        while (IsBlank(lines.Peek()) && lines.Next(line)) {
            const std::string_view more = Trim(line);
            if (!more.empty())
                value += value.empty() ? std::string(more) : ' ' + std::string(more);
        }
        return HostOfValue(value);
    }
    return std::nullopt;
}

}  // namespace quillon
