#pragma once
// What the system tells about its network interfaces, in its own order: the adapter list and the
// Debug View are both built from this.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct InterfaceAddressEntry {
    std::string Address;  // dotted text (RFC 5952 text for IPv6), "" when none
    std::string Mask;
};

struct InterfaceInfo {
    std::uint32_t ComboIndex = 0;               // position in the system's order, from 0
    std::string AdapterName;                    // the interface name (e.g. "eth0")
    std::string Description;                    // the interface name where the system gives none
    std::vector<std::uint8_t> HardwareAddress;  // empty when the link has none (loopback)
    std::uint32_t Index = 0;                    // interface index
    std::uint32_t Type = 0;                     // ARPHRD_* link type
    std::uint32_t DhcpEnabled = 0;              // not known here: 0
    bool Up = false;                            // administratively up (IFF_UP)
    bool Loopback = false;                      // a loopback interface (IFF_LOOPBACK)
    std::optional<InterfaceAddressEntry> CurrentIp;  // first IPv4 address, if any
    std::vector<InterfaceAddressEntry> IpAddresses;  // every IPv4 address with its mask
    std::vector<InterfaceAddressEntry> Gateways;     // default gateways over this interface
    std::vector<InterfaceAddressEntry> DhcpServers;  // not known here: empty
    std::int32_t HasWins = 0;
    std::vector<InterfaceAddressEntry> PrimaryWins;
    std::vector<InterfaceAddressEntry> SecondaryWins;
    std::int64_t LeaseObtained = 0;  // seconds since 1970-01-01 UTC; 0 when not set
    std::int64_t LeaseExpires = 0;
    std::vector<InterfaceAddressEntry> Ipv6Addresses;  // every IPv6 address with its mask
};

// Every interface the system lists (getifaddrs order, each once), loopback included. Throws
// std::system_error when the system cannot list them.
std::vector<InterfaceInfo> ListInterfaces();

}  // namespace quillon
