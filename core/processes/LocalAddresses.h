#pragma once
// The addresses of this host, both IP versions, for telling which end of a conversation is ours:
// every address of every interface, and the loopback ranges (127.0.0.0/8 and ::1), which always
// reach this host. A watcher tells when the system's addresses change.

#include <vector>

#include "core/util/IpAddress.h"

namespace quillon {

class LocalAddresses {
  public:
    LocalAddresses() = default;
    // These addresses and loopback.
    explicit LocalAddresses(std::vector<IpAddress> addresses);
    // The system's addresses now (getifaddrs) and loopback; loopback alone when it cannot list
    // them.
    static LocalAddresses FromSystem();

    bool Contains(const IpAddress& address) const;
    // The listed addresses, sorted (loopback is not listed unless an interface has it).
    const std::vector<IpAddress>& Addresses() const { return addresses_; }

  private:
    std::vector<IpAddress> addresses_;
};

// A route netlink socket that hears of added and removed addresses of either version.
class AddressWatch {
  public:
    AddressWatch();
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // The descriptor to poll for reading; -1 when the socket could not be opened.
    int Fd() const { return fd_; }
    // Reads what is waiting without blocking; true when it told of an address change (or when
    // notices were lost, which may have hidden one).
    bool Changed();

  private:
    int fd_ = -1;
};

}  // namespace quillon
