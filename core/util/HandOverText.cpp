#include "core/util/HandOverText.h"

namespace quillon {

namespace {

// ".EXE" is ASCII, and no other letter upper-cases into one of its letters, so an ASCII
// comparison finds exactly what an upper-cased search would.
bool ContainsExe(const std::string& text) {
    static const char exe[] = ".EXE";
    for (std::size_t start = 0; start + 4 <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < 4) {
            char c = text[start + i];
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
            if (c != exe[i]) {
                break;
            }
            ++i;
        }
        if (i == 4) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string HandOverText(const std::vector<std::string>& parameters) {
    std::string text;
    for (const std::string& parameter : parameters) {
        text += parameter + ' ';
        if (ContainsExe(parameter)) {
            text.clear();
        }
    }
    return text;
}

}  // namespace quillon
