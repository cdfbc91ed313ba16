/*
 * Builds the interface list from getifaddrs, which gives one entry per address, by folding the
 * entries that share a name into one InterfaceInfo, kept in first-seen order. Link entries
 * (AF_PACKET) supply type, index and hardware address, and an interface with no such entry gets
 * them from the SIOCGIFHWADDR ioctl afterwards. IPv4 and IPv6 entries add address texts with their
 * masks. Default gateways read from /proc/net/route are attached last, by interface name. The
 * helpers turn an unreadable or foreign value into an empty text rather than failing.
 */
#include "core/adapters/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace quillon {

namespace {

// Empty for a null address or one of another family, so an IPv4 entry without a netmask gets an
// empty Mask.
std::string DottedText(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) {
        return "";
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) {
        return "";
    }
    return text;
}

// RFC 5952 text of an IPv6 address (or mask), without a zone.
std::string Ipv6Text(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET6) {
        return "";
    }
    char text[INET6_ADDRSTRLEN] = {};
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) {
        return "";
    }
    return text;
}

// /proc/net/route prints addresses as the hexadecimal of the 32-bit value in memory order.
std::string RouteHexToDotted(const std::string& hex) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
    // The hex.empty() test is needed because strtoul of an empty text stops at once and still
    // leaves *end on the terminator.
    if (hex.empty() || end == nullptr || *end != '\0') {
        return "";
    }
    in_addr address{};
    // Example on a little-endian host: "0101A8C0" gives the value 0x0101A8C0, whose bytes in
    // memory are C0 A8 01 01, so inet_ntop prints 192.168.1.1.
    address.s_addr = static_cast<in_addr_t>(value);
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : "";
}

// Default routes that name a gateway, by interface name.
std::vector<std::pair<std::string, InterfaceAddressEntry>> DefaultGateways() {
    std::vector<std::pair<std::string, InterfaceAddressEntry>> gateways;
    // A file that cannot be opened reads no lines, so the result is then empty.
    std::ifstream route("/proc/net/route");
    std::string line;
    std::getline(route, line);  // column titles
    while (std::getline(route, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        // Takes the first eight columns (name, destination, gateway, flags, refcount, use, metric,
        // mask); a shorter line is skipped.
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination != "00000000" || (flagBits & RTF_GATEWAY) == 0) {
            continue;
        }
        gateways.push_back({name, {RouteHexToDotted(gateway), RouteHexToDotted(mask)}});
    }
    return gateways;
}

// Link type and hardware address through the ioctl, for an interface getifaddrs gave no
// AF_PACKET entry for.
void FillLinkByIoctl(InterfaceInfo& info) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    ifreq request{};
    // request is zero-filled, so copying at most IFNAMSIZ - 1 bytes keeps the name terminated.
    std::strncpy(request.ifr_name, info.AdapterName.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
        info.Type = request.ifr_hwaddr.sa_family;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data);
        // Only Ethernet-like links get their first six bytes as a hardware address; other types
        // keep only the type.
        if (info.Type == ARPHRD_ETHER || info.Type == ARPHRD_IEEE802) {
            info.HardwareAddress.assign(bytes, bytes + 6);
        }
    }
    close(fd);
}

}  // namespace

std::vector<InterfaceInfo> ListInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw std::system_error(errno, std::system_category(), "getifaddrs");
    }
    // Frees the list on every return path, including a throw from the code below.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);

    std::vector<InterfaceInfo> interfaces;
    std::vector<bool> hasLink;
    // Linear search by name: each name is added once, at the position of its first entry, which
    // becomes its ComboIndex (0, 1, 2 ...); hasLink grows alongside, index for index.
    auto entryFor = [&](const char* name) -> std::size_t {
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            if (interfaces[i].AdapterName == name) {
                return i;
            }
        }
        InterfaceInfo info;
        info.ComboIndex = static_cast<std::uint32_t>(interfaces.size());
        info.AdapterName = name;
        info.Description = name;
        info.Index = if_nametoindex(name);
        interfaces.push_back(std::move(info));
        hasLink.push_back(false);
        return interfaces.size() - 1;
    };

    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) {
            continue;
        }
        const std::size_t at = entryFor(entry->ifa_name);
        InterfaceInfo& info = interfaces[at];
        // Set again from every entry of the interface, so the last entry's flags stand.
        info.Up = (entry->ifa_flags & IFF_UP) != 0;
        info.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // An entry without an address still registers the interface and its flags.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            info.Type = link->sll_hatype;
            info.Index = static_cast<std::uint32_t>(link->sll_ifindex);
            // Loopback reports six zero bytes; it has no hardware address.
            if (link->sll_hatype != ARPHRD_LOOPBACK) {
                // sll_addr holds at most 8 bytes, so a longer sll_halen is capped there.
                const std::size_t length = std::min<std::size_t>(link->sll_halen, 8);
                info.HardwareAddress.assign(link->sll_addr, link->sll_addr + length);
            }
            hasLink[at] = true;
        } else if (entry->ifa_addr->sa_family == AF_INET) {
            InterfaceAddressEntry address{DottedText(entry->ifa_addr),
                                          DottedText(entry->ifa_netmask)};
            // The first IPv4 entry becomes CurrentIp; every one, that first included, also goes
            // into IpAddresses.
            if (!info.CurrentIp) {
                info.CurrentIp = address;
            }
            info.IpAddresses.push_back(std::move(address));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            info.Ipv6Addresses.push_back({Ipv6Text(entry->ifa_addr), Ipv6Text(entry->ifa_netmask)});
        }
    }

    // Runs after the walk, since only then is it known which interfaces had no link entry.
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        if (!hasLink[i]) {
            FillLinkByIoctl(interfaces[i]);
        }
    }
    for (auto& [name, gateway] : DefaultGateways()) {
        // A gateway whose interface name is not in the list is dropped; an interface with several
        // default routes gets each of them.
        for (InterfaceInfo& info : interfaces) {
            if (info.AdapterName == name) {
                info.Gateways.push_back(gateway);
            }
        }
    }
    return interfaces;
}

}  // namespace quillon
