#pragma once
// The text a second start hands to the running instance.

#include <string>
#include <vector>

namespace quillon {

// The parameters (program path not included) after the last one that contains ".EXE" in any
// case, each followed by one blank; "" when none remain.
std::string HandOverText(const std::vector<std::string>& parameters);

}  // namespace quillon
