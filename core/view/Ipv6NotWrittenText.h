#pragma once
// The line that tells how many IPv6 datagrams a file of the program's own forms (which hold IPv4
// only) did not get.

#include <cstdint>
#include <string>

namespace quillon {

inline std::string Ipv6NotWrittenLine(std::uint64_t count) {
    return "IPv6 not written to this form: " + std::to_string(count);
}

}  // namespace quillon
