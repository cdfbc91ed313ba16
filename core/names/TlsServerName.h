#pragma once
// The server name a TLS client asks for (the server_name extension of its ClientHello), read from
// the first segment of a connection without reassembly.

#include <optional>
#include <string>

#include "core/util/ByteView.h"

namespace quillon {

// The host_name of the server_name extension in the ClientHello that starts `payload` (a TCP
// payload: TLS record header, then the handshake), in HostNameText's form. Every length is checked
// against the one that holds it and against the bytes present; nothing when a field is cut by the
// end of the payload or the record before the name has arrived whole, when the payload starts no
// ClientHello, or when the name is no host name.
std::optional<std::string> TlsServerName(ByteView payload);

}  // namespace quillon
