#pragma once
// The adapters a capture can be bound to, in the system's order, and the host's own address that
// direction classes refer to.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/NetInterfaces.h"
#include "core/util/Ipv4Octets.h"

namespace quillon {

struct AdapterEntry {
    std::string Name;       // the interface's description, or "Unknwon adapter(n)" when it has none
    std::string IpText;     // its first IPv4 address as dotted text, "0.0.0.0" when it has none
    Ipv4Octets Octets{};    // the numbers of IpText
    std::string Interface;  // the interface's name, which a capture binds when it has no address
};

struct AdapterTable {
    static constexpr std::int32_t Rows = 21;
    std::array<AdapterEntry, Rows> Entries;
    std::int32_t AdapterCount = 0;
};

// The four numbers of a dotted text: each "." closes one number (a fourth or later "." only
// starts a new one), the text after the last "." is octet 4; a number is read as decimal, 0 when
// it is not one, and keeps its lowest 8 bits.
Ipv4Octets ParseAddressOctets(std::string_view ipText);

// Up to 21 rows from `interfaces`, in their order: the description as the name ("Unknwon
// adapter(" row index ")" when empty), the first IPv4 address or "0.0.0.0".
AdapterTable BuildAdapterTable(const std::vector<InterfaceInfo>& interfaces);

// Index of the first of the table's used rows whose Name equals `chosen` exactly
// (case-sensitive); nothing when no row does.
std::optional<std::int32_t> FindAdapterRow(const AdapterTable& table, std::string_view chosen);

// The first IPv4 address `hostName` resolves to; 0.0.0.0 when it has none.
Ipv4Octets HostAddressOf(const std::string& hostName);

// The host's own address: `lookedUp` (the host name's address, 0.0.0.0 when the look-up failed)
// unless it is 0.0.0.0 or a loopback address; then the first IPv4 address of the first up,
// non-loopback interface of `interfaces` that has one; `lookedUp` when no interface has one.
Ipv4Octets ChooseHostAddress(const Ipv4Octets& lookedUp,
                             const std::vector<InterfaceInfo>& interfaces);

// This machine's own address: the host name's first IPv4 address, or, where the name maps to a
// loopback address (as Debian's 127.0.1.1) or to none, the address of its first up, non-loopback
// interface (ChooseHostAddress); 0.0.0.0 when there is neither.
Ipv4Octets FindHostAddress();

}  // namespace quillon
