/*
 * Tells whether an address belongs to this host and hears when the system's addresses change. The
 * constructor sorts and de-duplicates its list so Contains can binary-search it, while loopback is
 * answered by rule and never needs the list. FromSystem fills that list from getifaddrs.
 * AddressWatch holds a non-blocking route netlink socket whose Fd a caller polls; Changed then
 * drains every waiting notice and reports whether any came from the kernel.
 */
#include "core/processes/LocalAddresses.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillon {

LocalAddresses::LocalAddresses(std::vector<IpAddress> addresses)
    : addresses_(std::move(addresses)) {
    // Sorted and without duplicates (an address on two interfaces is kept once), as the
    // binary_search in Contains needs.
    std::sort(addresses_.begin(), addresses_.end());
    addresses_.erase(std::unique(addresses_.begin(), addresses_.end()), addresses_.end());
}

LocalAddresses LocalAddresses::FromSystem() {
    std::vector<IpAddress> addresses;
    ifaddrs* list = nullptr;
    // On failure the list stays empty, yet Contains still answers loopback by rule.
    if (getifaddrs(&list) != 0)
        return LocalAddresses();
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs can give an entry without an address, which has nothing to add.
        if (entry->ifa_addr == nullptr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            Ipv4Octets octets;
            std::memcpy(octets.data(), &in->sin_addr, octets.size());
            addresses.push_back(IpAddress::V4(octets));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            addresses.push_back(IpAddress::V6(in6->sin6_addr.s6_addr));
        }
    }
    freeifaddrs(list);
    return LocalAddresses(std::move(addresses));
}

bool LocalAddresses::Contains(const IpAddress& address) const {
    if (!address.IsV6() && address.Bytes[0] == 127)
        return true;
    if (address.IsV6()) {
        static const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(address.Bytes.data(), loopback, sizeof loopback) == 0)
            return true;
    }
    return std::binary_search(addresses_.begin(), addresses_.end(), address);
}

AddressWatch::AddressWatch() {
    // Non-blocking, so Changed can read until the queue is empty instead of waiting.
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    // On any failure fd_ stays -1, so Fd shows it and Changed always returns false.
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

AddressWatch::~AddressWatch() {
    if (fd_ >= 0)
        close(fd_);
}

bool AddressWatch::Changed() {
    if (fd_ < 0)
        return false;
    bool changed = false;
    alignas(nlmsghdr) std::uint8_t buffer[8192];
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromSize = sizeof from;
        // With MSG_TRUNC a notice larger than the buffer is still taken whole off the queue and
        // counted once.
        const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        // EAGAIN, the usual end, comes once the queue is drained.
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // ENOBUFS: notices were dropped, one of them may have been a change.
            return changed || errno == ENOBUFS;
        }
        // Only the kernel (port id 0) is heard; a message from another process is skipped.
        if (from.nl_pid != 0)
            continue;
        // Any notice from the address groups means an address came or went; the list is read
        // again in full, so the notice's own contents do not matter.
        changed = true;
    }
}

}  // namespace quillon
