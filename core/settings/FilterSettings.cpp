/*
 * Small helpers behind the filter record: port-slot matching, field-by-field equality, clamping of
 * the capture memory size, and joining octet and byte texts into IpText and MacText.
 */
#include "core/settings/FilterSettings.h"

namespace quillon {

bool MatchPorts(std::int32_t sourcePort, std::int32_t destPort, const PortSlots& ports) {
    for (const std::int32_t slot : ports) {
        // The slot > 0 test keeps an unused slot of 0 from matching a port of 0.
        if (slot > 0 && (slot == sourcePort || slot == destPort)) {
            return true;
        }
    }
    return false;
}

bool FilterSettings::operator==(const FilterSettings& other) const {
    return Ports == other.Ports && Tcp == other.Tcp && Udp == other.Udp && Icmp == other.Icmp &&
           Direction == other.Direction && IpOctets == other.IpOctets &&
           MacBytes == other.MacBytes && PortMode == other.PortMode &&
           AddressMode == other.AddressMode && IpText == other.IpText && MacText == other.MacText;
}

// Takes a 64-bit value so an out-of-range number is clamped before the narrowing cast: 5000 gives
// 256, 0 or -3 gives 1.
std::int32_t ClampCaptureMemoryMb(std::int64_t value) {
    if (value < MinCaptureMemoryMb) {
        return MinCaptureMemoryMb;
    }
    if (value > MaxCaptureMemoryMb) {
        return MaxCaptureMemoryMb;
    }
    return static_cast<std::int32_t>(value);
}

namespace {

template <std::size_t N>
std::string Join(const std::array<std::string, N>& parts, char separator) {
    std::string joined;
    // The separator goes before every part but the first, so N parts give N-1 separators even when
    // parts are empty.
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) {
            joined.push_back(separator);
        }
        joined += parts[i];
    }
    return joined;
}

}  // namespace

std::string JoinIpOctets(const std::array<std::string, 4>& octets) {
    return Join(octets, '.');
}

std::string JoinMacBytes(const std::array<std::string, 6>& bytes) {
    return Join(bytes, ':');
}

}  // namespace quillon
