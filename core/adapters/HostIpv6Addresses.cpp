#include "core/adapters/HostIpv6Addresses.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillon {

Ipv6AddressSet Ipv6AddressesOf(const std::vector<InterfaceInfo>& interfaces) {
    std::vector<Ipv6Bytes> addresses;
    for (const InterfaceInfo& info : interfaces) {
        if (!info.Up) {
            continue;
        }
        for (const InterfaceAddressEntry& entry : info.Ipv6Addresses) {
            Ipv6Bytes bytes{};
            // Loopback is left out, as IPv4 judges against HostAddress alone: traffic on
            // loopback is Through in both versions.
            if (inet_pton(AF_INET6, entry.Address.c_str(), bytes.data()) == 1 &&
                !IN6_IS_ADDR_LOOPBACK(reinterpret_cast<const in6_addr*>(bytes.data()))) {
                addresses.push_back(bytes);
            }
        }
    }
    return Ipv6AddressSet(std::move(addresses));
}

namespace {

// A non-blocking rtnetlink socket in the groups that announce IPv6 address and link changes;
// -1 when the system refuses one.
int OpenWatch() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

HostIpv6Addresses::HostIpv6Addresses(InterfaceReader reader, bool watch)
    : reader_(std::move(reader)), current_(std::make_shared<const Ipv6AddressSet>()) {
    // The watch first: a change between the read and the watch would otherwise go unseen.
    if (watch) {
        watch_ = OpenWatch();
    }
    stale_ = !Read();
}

HostIpv6Addresses::~HostIpv6Addresses() {
    if (watch_ >= 0) {
        close(watch_);
    }
}

bool HostIpv6Addresses::ChangesReported() {
    if (watch_ < 0) {
        return true;
    }
    // The messages only say that something changed; the read that follows gets the whole list.
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    while (true) {
        const ssize_t n = recv(watch_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return changed;
        }
        // ENOBUFS: the kernel dropped messages it could not queue, so something changed unseen.
        // Any other failure ends the watch; from then on every call reads anew.
        if (!(n < 0 && errno == ENOBUFS)) {
            close(watch_);
            watch_ = -1;
        }
        return true;
    }
}

bool HostIpv6Addresses::Read() {
    std::vector<InterfaceInfo> interfaces;
    try {
        interfaces = reader_();
    } catch (const std::system_error&) {
        return false;
    }
    auto fresh = std::make_shared<const Ipv6AddressSet>(Ipv6AddressesOf(interfaces));
    std::lock_guard<std::mutex> lock(mutex_);
    const bool changed = *fresh != *current_;
    if (changed) {
        current_ = std::move(fresh);
    }
    return true;
}

bool HostIpv6Addresses::Refresh() {
    const bool reported = ChangesReported();
    if (!reported && !stale_) {
        return false;
    }
    const std::shared_ptr<const Ipv6AddressSet> before = Current();
    stale_ = !Read();
    return Current() != before;
}

std::shared_ptr<const Ipv6AddressSet> HostIpv6Addresses::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

}  // namespace quillon
