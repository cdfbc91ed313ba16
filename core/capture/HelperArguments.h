#pragma once
// The capture helper's command line, built by the window and read by the helper, so both sides
// always agree on it:
//   quillon-capture --interface NAME
//   quillon-capture --address A.B.C.D      (the interface carrying it; 0.0.0.0: every interface)

#include <optional>
#include <string>
#include <vector>

#include "core/util/Ipv4Octets.h"

namespace quillon {

// What the helper opens: the interface named `Interface` or, without a name, the one carrying
// `Address`.
struct HelperTarget {
    std::string Interface;
    Ipv4Octets Address{0, 0, 0, 0};
};

// The arguments after the program name for `target`.
std::vector<std::string> HelperArgumentsFor(const HelperTarget& target);

// The target named by `arguments` (without the program name); none with the reason in `error`
// for anything but exactly one "--interface NAME" (NAME not empty) or one "--address A.B.C.D"
// (four decimal octets 0 to 255, no leading "+" or spaces).
std::optional<HelperTarget> ParseHelperArguments(const std::vector<std::string>& arguments,
                                                 std::string& error);

}  // namespace quillon
