#pragma once
// An IPv4 or IPv6 address as a datagram carries it: the version and the address bytes, network
// order (an IPv4 address in the first four, the rest zero), small enough to keep by value in
// tables and queues.

#include <endian.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/util/Ipv4Octets.h"

namespace quillon {

struct IpAddress {
    std::uint8_t Version = 4;  // 4 or 6
    std::array<std::uint8_t, 16> Bytes{};

    static IpAddress V4(const Ipv4Octets& octets) {
        IpAddress address;
        std::memcpy(address.Bytes.data(), octets.data(), octets.size());
        return address;
    }
    // The 16 bytes at `bytes`, which must hold them.
    static IpAddress V6(const std::uint8_t* bytes) {
        IpAddress address;
        address.Version = 6;
        std::memcpy(address.Bytes.data(), bytes, address.Bytes.size());
        return address;
    }
    bool IsV6() const { return Version == 6; }
    // The first four bytes, the address itself for IPv4.
    Ipv4Octets V4Octets() const { return {Bytes[0], Bytes[1], Bytes[2], Bytes[3]}; }
    // Bytes the address has: 4 or 16.
    std::size_t Size() const { return IsV6() ? 16 : 4; }

    // The address as two numbers, high then low: they order as the bytes do (an IPv4 address
    // is all in High). Two loads each, where comparing the arrays calls memcmp, which the
    // conversation table and its sorts do millions of times.
    std::uint64_t High() const { return Word(0); }
    std::uint64_t Low() const { return Word(8); }

    friend bool operator==(const IpAddress& a, const IpAddress& b) {
        return a.Version == b.Version && a.High() == b.High() && a.Low() == b.Low();
    }
    friend bool operator!=(const IpAddress& a, const IpAddress& b) { return !(a == b); }
    // Any fixed order (IPv4 before IPv6, then by bytes), for sorting and ordered keys.
    friend bool operator<(const IpAddress& a, const IpAddress& b) {
        if (a.Version != b.Version)
            return a.Version < b.Version;
        const std::uint64_t aHigh = a.High();
        const std::uint64_t bHigh = b.High();
        return aHigh != bHigh ? aHigh < bHigh : a.Low() < b.Low();
    }

  private:
    // Eight bytes from `at`, read big-endian.
    std::uint64_t Word(std::size_t at) const {
        std::uint64_t word;
        std::memcpy(&word, Bytes.data() + at, sizeof word);
        return be64toh(word);
    }
};

// The address as text: dotted decimal for IPv4, RFC 5952 for IPv6 ("2001:db8::1": lower case,
// leading zeros dropped, the longest run of two or more zero groups written "::").
std::string IpAddressText(const IpAddress& address);

}  // namespace quillon
