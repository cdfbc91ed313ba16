#pragma once
// The host's own IPv6 addresses, which IPv6 direction classes refer to, kept current while the
// program runs: addresses come and go (temporary addresses rotate, links go up and down).

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/adapters/NetInterfaces.h"
#include "core/datagram/Ipv6AddressSet.h"

namespace quillon {

// Every IPv6 address (global, temporary, link-local) of the interfaces of `interfaces` that are
// up, but loopback (::1); texts that are not IPv6 addresses are left out.
Ipv6AddressSet Ipv6AddressesOf(const std::vector<InterfaceInfo>& interfaces);

class HostIpv6Addresses {
  public:
    using InterfaceReader = std::function<std::vector<InterfaceInfo>()>;

    // Reads the addresses through `reader` and, with `watch`, asks the kernel (rtnetlink, in the
    // network namespace of the calling thread) to tell of every change of IPv6 addresses and
    // links.
    explicit HostIpv6Addresses(InterfaceReader reader = ListInterfaces, bool watch = true);
    ~HostIpv6Addresses();
    HostIpv6Addresses(const HostIpv6Addresses&) = delete;
    HostIpv6Addresses& operator=(const HostIpv6Addresses&) = delete;

    // Reads the addresses anew when the kernel told of a change since the last read, or on
    // every call when it cannot tell (no watch, or its messages were lost); looking for news
    // never waits. A failed read keeps the last set and is tried again on the next call. True
    // when the set changed. Call it from one thread at a time (the supervision's once a second).
    bool Refresh();

    // The current set; any thread may call it, and the set it gives never changes.
    std::shared_ptr<const Ipv6AddressSet> Current() const;

    // True while the kernel's change messages arrive, so a Refresh without news costs one
    // non-blocking receive.
    bool Watching() const { return watch_ >= 0; }

  private:
    bool ChangesReported();
    bool Read();

    InterfaceReader reader_;
    int watch_ = -1;
    bool stale_ = false;
    mutable std::mutex mutex_;
    std::shared_ptr<const Ipv6AddressSet> current_;
};

}  // namespace quillon
