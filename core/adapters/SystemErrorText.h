#pragma once
// How a failed system call is told to the user: its code and the system's text for it.

#include <string>
#include <system_error>

namespace quillon {

// "System Error.  Code: 111.\n" followed by the system's text for `code`.
std::string SystemErrorText(const std::error_code& code);

}  // namespace quillon
