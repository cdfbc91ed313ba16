#pragma once
// The host an HTTP/1.x request names in its Host header, read from the first segment of the
// request without reassembly.

#include <optional>
#include <string>

#include "core/util/ByteView.h"

namespace quillon {

// The host of the Host header of the HTTP/1.x request that starts `payload` (a TCP payload),
// without its port, in HostNameText's form. The header name is matched in any case, white space
// around the value and folded continuation lines are allowed, and only lines whose end arrived
// count. Nothing when the payload starts no request line ("METHOD /path HTTP/1.x"), when the
// request is meant for a proxy (an absolute URI or CONNECT, so the address is the proxy's), when
// the headers end without Host, or when the host is an address literal or no host name.
std::optional<std::string> HttpHostName(ByteView payload);

}  // namespace quillon
