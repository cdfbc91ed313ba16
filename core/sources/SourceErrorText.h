#pragma once
// How a source's failure is told: what failed, why, and the system's code with its text, so the
// user sees the cause without a look at any log.

#include <string>
#include <string_view>

namespace quillon {

// `reason` followed by "(code N: the system's text)"; only "(code N)" when the reason already
// holds that text, nothing when `code` is 0. The system's text alone when there is no reason.
std::string WithSystemText(std::string_view reason, int code);

// "WHAT failed: " followed by WithSystemText(reason, code).
std::string FailureText(std::string_view what, std::string_view reason, int code);

}  // namespace quillon
