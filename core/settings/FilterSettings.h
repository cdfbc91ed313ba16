#pragma once
// The filter choices: one record type with two copies, CaptureSettings (what is recorded) and
// ViewSettings (what the packet list shows), plus the settings that travel with them.

#include <array>
#include <cstdint>
#include <string>

namespace quillon {

enum class FilterDirection : std::int32_t {
    All = 0,
    Input = 1,
    Output = 2,
    Through = 3,
    InputOutput = 4
};
enum class PortFilterMode : std::int32_t { AllPorts = 0, SelectPorts = 1 };
enum class AddressFilterMode : std::int32_t { Local = 0, DirectIp = 1, DirectMac = 2 };

// Where kept packets go. Pcap is Quillon's own addition: the options file has no keyword for it.
enum class CaptureMode : std::int32_t {
    Memory = 0,
    BinaryFull = 1,
    BinaryDataOnly = 2,
    Ascii = 3,
    Pcap = 4
};

inline constexpr int PortSlotCount = 12;
using PortSlots = std::array<std::int32_t, PortSlotCount>;  // a slot is used only when > 0

// True when some used slot (> 0) equals either port. The capture filter's ports (0 to 65535)
// and the records' (-1 for ICMP, which matches nothing) are compared alike.
bool MatchPorts(std::int32_t sourcePort, std::int32_t destPort, const PortSlots& ports);

struct FilterSettings {
    PortSlots Ports{};
    bool Tcp = true;
    bool Udp = true;
    bool Icmp = true;
    FilterDirection Direction = FilterDirection::All;
    std::array<std::string, 4> IpOctets;
    std::array<std::string, 6> MacBytes;
    PortFilterMode PortMode = PortFilterMode::AllPorts;
    AddressFilterMode AddressMode = AddressFilterMode::Local;
    std::string IpText;   // the four IpOctets joined with "."; what the filters compare
    std::string MacText;  // the six MacBytes joined with ":"; compared with nothing

    bool operator==(const FilterSettings& other) const;
    bool operator!=(const FilterSettings& other) const { return !(*this == other); }
};

inline constexpr std::int32_t DefaultCaptureMemoryMb = 10;
inline constexpr std::int32_t MinCaptureMemoryMb = 1;
inline constexpr std::int32_t MaxCaptureMemoryMb = 256;

// `value` brought into 1..256.
std::int32_t ClampCaptureMemoryMb(std::int64_t value);

// The octet texts joined with "." exactly as they stand ("192", "168", "", "1" -> "192.168..1").
std::string JoinIpOctets(const std::array<std::string, 4>& octets);
// The byte texts joined with ":".
std::string JoinMacBytes(const std::array<std::string, 6>& bytes);

// Everything a capture worker needs from the settings, handed over as one immutable value at
// capture start.
struct CaptureOptions {
    FilterSettings Settings;
    CaptureMode Mode = CaptureMode::Memory;
    std::int32_t CaptureMemoryMb = DefaultCaptureMemoryMb;
    bool DiskFlush = true;
};

}  // namespace quillon
