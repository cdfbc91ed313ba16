#pragma once
// Names from reverse look-ups as the statistics ask for them: a request never waits on the
// network, and what is known is read at once. The look-ups themselves (c-ares) live in a library
// of their own, so the core asks through this interface.

#include <string>

#include "core/util/IpAddress.h"

namespace quillon {

class ReverseNames {
  public:
    virtual ~ReverseNames() = default;
    // Asks for the name of `address`; returns at once, whether a look-up was started, was already
    // out, was answered from the cache, or was refused.
    virtual void Ask(const IpAddress& address) = 0;
    // The name a look-up gave `address`; empty while none is known.
    virtual std::string Known(const IpAddress& address) const = 0;
};

}  // namespace quillon
