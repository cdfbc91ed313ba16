#include "core/adapters/AdapterListing.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace quillon {

namespace {

// Texts of the listing end at their first zero byte, as the system's fixed-size fields do.
std::string UpToZero(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

// The record holds these lists itself, so each gives at least one entry: an empty list reads as
// one entry with empty address and mask.
std::string FormatHeldList(const std::vector<InterfaceAddressEntry>& entries) {
    return FormatAddressList(entries.empty() ? std::vector<InterfaceAddressEntry>{{}} : entries);
}

}  // namespace

std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += '-';
        }
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(bytes[i]));
        text += digits;
    }
    return text;
}

std::string FormatAddressList(const std::vector<InterfaceAddressEntry>& entries) {
    std::string text;
    for (const InterfaceAddressEntry& entry : entries) {
        text += "Addr: " + UpToZero(entry.Address) + "     Mask: " + UpToZero(entry.Mask) + '\r';
    }
    return text;
}

std::string FormatLeaseTime(std::int64_t unixSeconds) {
    if (unixSeconds == 0) {
        return {};
    }
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (static_cast<std::int64_t>(t) != unixSeconds || localtime_r(&t, &local) == nullptr) {
        throw std::system_error(EOVERFLOW, std::generic_category(), "localtime_r");
    }
    // The year is printed through long long: tm_year + 1900 must not overflow for far years.
    char text[96];
    std::snprintf(text, sizeof text, "%04lld/%02d/%02d %02d:%02d:%02d %s",
                  static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_zone != nullptr ? local.tm_zone : "");
    return text;
}

namespace {

void AppendListing(const std::vector<InterfaceInfo>& adapters, bool withIpv6,
                   std::vector<std::string>& lines) {
    lines.emplace_back("Get Adapters Info");
    std::uint64_t number = 0;
    for (const InterfaceInfo& a : adapters) {
        lines.emplace_back();
        lines.push_back("Adapter " + std::to_string(++number));
        lines.push_back("  ComboIndex: " + std::to_string(a.ComboIndex));
        lines.push_back("  Adapter name: " + UpToZero(a.AdapterName));
        lines.push_back("  Description: " + UpToZero(a.Description));
        lines.push_back("  Adapter address: " + FormatHardwareAddress(a.HardwareAddress));
        lines.push_back("  Index: " + std::to_string(a.Index));
        lines.push_back("  Type: " + std::to_string(a.Type));
        lines.push_back("  DHCP: " + std::to_string(a.DhcpEnabled));
        std::string current;
        if (a.CurrentIp) {
            current = FormatAddressList({*a.CurrentIp});
        }
        lines.push_back("  Current IP: " + current);
        lines.push_back("  IP addresses: " + FormatHeldList(a.IpAddresses));
        if (withIpv6 && !a.Ipv6Addresses.empty()) {
            lines.push_back("  IPv6 addresses: " + FormatAddressList(a.Ipv6Addresses));
        }
        lines.push_back("  Gateways: " + FormatHeldList(a.Gateways));
        lines.push_back("  DHCP servers: " + FormatHeldList(a.DhcpServers));
        lines.push_back("  Has WINS: " + std::to_string(a.HasWins));
        lines.push_back("  Primary WINS: " + FormatHeldList(a.PrimaryWins));
        lines.push_back("  Secondary WINS: " + FormatHeldList(a.SecondaryWins));
        lines.push_back("  Lease obtained: " + FormatLeaseTime(a.LeaseObtained));
        lines.push_back("  Lease expires: " + FormatLeaseTime(a.LeaseExpires));
    }
}

}  // namespace

void AppendAdapterListing(const std::vector<InterfaceInfo>& adapters,
                          std::vector<std::string>& lines) {
    AppendListing(adapters, false, lines);
}

void AppendAdapterListingWithIpv6(const std::vector<InterfaceInfo>& adapters,
                                  std::vector<std::string>& lines) {
    AppendListing(adapters, true, lines);
}

}  // namespace quillon
