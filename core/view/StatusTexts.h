#pragma once
// The texts of the main window's status panels 0 to 3.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// "Local machine IP " and the chosen adapter's address text.
std::string LocalMachineIpText(std::string_view localIpText);
// "Total packet count " and the count in decimal.
std::string TotalPacketCountText(std::int64_t packetCount);
// "View packet count " and the number of rows in decimal.
std::string ViewPacketCountText(std::int64_t rows);
// "Capture size ", whole KiB (remainder dropped) with thousands grouped, " KB": 1048576 gives
// "Capture size 1,024 KB". A negative size reads as 0.
std::string CaptureSizeText(std::int64_t captureSize);

}  // namespace quillon
