/*
 * Formats an error code's number and the system's message for the user.
 */
#include "core/adapters/SystemErrorText.h"

namespace quillon {

std::string SystemErrorText(const std::error_code& code) {
    return "System Error.  Code: " + std::to_string(code.value()) + ".\n" + code.message();
}

}  // namespace quillon
