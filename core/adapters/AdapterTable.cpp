#include "core/adapters/AdapterTable.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>

namespace quillon {

namespace {

constexpr std::size_t MaxNameLength = 255;

// A decimal integer with an optional sign that fits 32 bits, else 0.
std::int32_t DecimalOrZero(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return 0;
        }
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

std::uint8_t LowestByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

}  // namespace

Ipv4Octets ParseAddressOctets(std::string_view ipText) {
    Ipv4Octets octets{};
    std::size_t dots = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < ipText.size(); ++i) {
        if (ipText[i] != '.') {
            continue;
        }
        if (dots < 3) {
            octets[dots] = LowestByte(DecimalOrZero(ipText.substr(start, i - start)));
        }
        ++dots;
        start = i + 1;
    }
    octets[3] = LowestByte(DecimalOrZero(ipText.substr(start)));
    return octets;
}

AdapterTable BuildAdapterTable(const std::vector<InterfaceInfo>& interfaces) {
    AdapterTable table;
    for (const InterfaceInfo& info : interfaces) {
        if (table.AdapterCount >= AdapterTable::Rows) {
            break;
        }
        AdapterEntry& entry = table.Entries[static_cast<std::size_t>(table.AdapterCount)];
        entry.Name = info.Description.substr(0, MaxNameLength);
        if (entry.Name.empty()) {
            entry.Name = "Unknwon adapter(" + std::to_string(table.AdapterCount) + ")";
        }
        entry.IpText = info.CurrentIp && !info.CurrentIp->Address.empty()
                           ? info.CurrentIp->Address.substr(0, MaxNameLength)
                           : "0.0.0.0";
        entry.Octets = ParseAddressOctets(entry.IpText);
        entry.Interface = info.AdapterName;
        ++table.AdapterCount;
    }
    return table;
}

std::optional<std::int32_t> FindAdapterRow(const AdapterTable& table, std::string_view chosen) {
    for (std::int32_t row = 0; row < table.AdapterCount && row < AdapterTable::Rows; ++row) {
        if (table.Entries[static_cast<std::size_t>(row)].Name == chosen) {
            return row;
        }
    }
    return std::nullopt;
}

Ipv4Octets HostAddressOf(const std::string& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (hostName.empty() || getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0) {
        return {};
    }
    Ipv4Octets octets{};
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            std::memcpy(octets.data(), &in->sin_addr.s_addr, 4);
            break;
        }
    }
    freeaddrinfo(result);
    return octets;
}

Ipv4Octets ChooseHostAddress(const Ipv4Octets& lookedUp,
                             const std::vector<InterfaceInfo>& interfaces) {
    const bool usable = lookedUp != Ipv4Octets{0, 0, 0, 0} && lookedUp[0] != 127;
    if (usable) {
        return lookedUp;
    }
    for (const InterfaceInfo& info : interfaces) {
        if (!info.Up || info.Loopback) {
            continue;
        }
        for (const InterfaceAddressEntry& entry : info.IpAddresses) {
            const Ipv4Octets address = ParseAddressOctets(entry.Address);
            if (!entry.Address.empty() && address != Ipv4Octets{0, 0, 0, 0}) {
                return address;
            }
        }
    }
    return lookedUp;
}

Ipv4Octets FindHostAddress() {
    char name[256] = {};
    const Ipv4Octets lookedUp =
        gethostname(name, sizeof name - 1) == 0 ? HostAddressOf(name) : Ipv4Octets{};
    std::vector<InterfaceInfo> interfaces;
    try {
        interfaces = ListInterfaces();
    } catch (const std::system_error&) {
        // Without the interface list the name's address is all there is.
    }
    return ChooseHostAddress(lookedUp, interfaces);
}

}  // namespace quillon
