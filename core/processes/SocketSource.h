#pragma once
// Where the owner lookup learns which sockets exist: the kernel's socket diagnostics (SockDiag),
// or a table in tests.

#include <cstdint>
#include <vector>

#include "core/processes/ConversationEnds.h"
#include "core/processes/SockDiagMessages.h"

namespace quillon {

struct SocketLookup {
    enum class Outcome : std::uint8_t {
        Found,     // Entry holds the socket
        NotFound,  // no socket would take this traffic
        Failed,    // the question could not be asked or answered (Error holds the errno)
    };
    Outcome Result = Outcome::NotFound;
    SocketEntry Entry;
    int Error = 0;
};

class SocketSource {
  public:
    virtual ~SocketSource() = default;
    // The socket the kernel would hand `protocol` traffic from `remote` to `local` (same IP
    // version): the connected socket, else (TCP) the listener or (UDP) the socket bound to the
    // local port.
    virtual SocketLookup Find(std::uint8_t protocol, const Endpoint& local,
                              const Endpoint& remote) = 0;
    // Every socket of `protocol` and `family` (AF_INET or AF_INET6) whose state is in `states`
    // (bit 1 << state), appended to `out`; false when the list could not be had.
    virtual bool Dump(std::uint8_t protocol, std::uint8_t family, std::uint32_t states,
                      std::vector<SocketEntry>& out) = 0;
};

}  // namespace quillon
