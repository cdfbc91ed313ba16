/*
 * Builds the failure texts the user sees by adding an errno code and its strerror text to a
 * reason, without repeating that text when the reason already holds it.
 */
#include "core/sources/SourceErrorText.h"

#include <cstring>

namespace quillon {

std::string WithSystemText(std::string_view reason, int code) {
    if (code == 0) {
        return std::string(reason);
    }
    const std::string system = std::strerror(code);
    if (reason.empty()) {
        return system + " (code " + std::to_string(code) + ")";
    }
    std::string text(reason);
    text += " (code " + std::to_string(code);
    // With the reason "open: No such file or directory" and code 2, the result is "open: No such
    // file or directory (code 2)".
    if (text.find(system) == std::string::npos) {
        text += ": " + system;
    }
    return text + ")";
}

std::string FailureText(std::string_view what, std::string_view reason, int code) {
    return std::string(what) + " failed: " + WithSystemText(reason, code);
}

}  // namespace quillon
