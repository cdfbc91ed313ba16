#include "core/util/IpAddress.h"

#include <arpa/inet.h>

namespace quillon {

std::string IpAddressText(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    // glibc writes RFC 5952's form: it never shortens a single zero group to "::".
    if (inet_ntop(address.IsV6() ? AF_INET6 : AF_INET, address.Bytes.data(), text, sizeof text) ==
        nullptr)
        return {};
    return text;
}

}  // namespace quillon
