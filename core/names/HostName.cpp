/*
 * Names each source for display, and checks and lower-cases a candidate host name in one pass. The
 * pass tracks the current label's length and whether that label is all digits.
 */
#include "core/names/HostName.h"

namespace quillon {

namespace {

constexpr std::size_t MaxLabelLength = 63;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

const char* NameSourceText(NameSource source) {
    switch (source) {
        case NameSource::Dns:
            return "DNS";
        case NameSource::Tls:
            return "TLS";
        case NameSource::Http:
            return "HTTP";
        case NameSource::Reverse:
            return "Reverse DNS";
    }
    // Reached only for a value outside the enum's four cases.
    return "";
}

std::optional<std::string> HostNameText(std::string_view text) {
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > MaxHostNameLength)
        return std::nullopt;
    std::string name(text.size(), '\0');
    std::size_t labelLength = 0;
    bool labelAllDigits = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = Lower(text[i]);
        name[i] = c;
        if (c == '.') {
            // A leading dot or two dots in a row leave an empty label, so ".a" and "a..b" are
            // refused.
            if (labelLength == 0)
                return std::nullopt;
            labelLength = 0;
            labelAllDigits = true;
            continue;
        }
        if (!IsNameCharacter(c) || ++labelLength > MaxLabelLength)
            return std::nullopt;
        labelAllDigits = labelAllDigits && c >= '0' && c <= '9';
    }
    // The loop ends inside the last label, which is never empty here.
    if (labelAllDigits)
        return std::nullopt;
    return name;
}

}  // namespace quillon
