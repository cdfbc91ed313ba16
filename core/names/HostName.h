#pragma once
// A host name learned for an address, where it came from, and the one form every name takes
// before it is kept or shown: lower case, letters, digits, '-' and '_' in dot-separated labels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/IpAddress.h"

namespace quillon {

// Where a name came from: learned from the capture (a DNS answer, a TLS server name, an HTTP Host
// header), or from a reverse look-up of our own.
enum class NameSource : std::uint8_t { Dns, Tls, Http, Reverse };

// "DNS", "TLS", "HTTP" or "Reverse DNS".
const char* NameSourceText(NameSource source);

struct LearnedName {
    IpAddress Address;
    std::string Name;
    NameSource Source = NameSource::Dns;

    friend bool operator==(const LearnedName& a, const LearnedName& b) {
        return a.Address == b.Address && a.Name == b.Name && a.Source == b.Source;
    }
};

// Longest name kept, in characters, without a trailing dot.
inline constexpr std::size_t MaxHostNameLength = 253;

// `text` as a kept name: lower case, one trailing dot dropped. Nothing when it is not a host name:
// empty, longer than 253 characters, an empty label or one longer than 63, a character outside
// letters, digits, '-' and '_', or a last label of digits only (an IPv4 address is no name).
std::optional<std::string> HostNameText(std::string_view text);

}  // namespace quillon
