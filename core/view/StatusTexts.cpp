/*
 * Builds each status-panel text by putting a fixed label before its value, and only the capture
 * size is scaled and grouped.
 */
#include "core/view/StatusTexts.h"

#include "core/util/Format.h"

namespace quillon {

std::string LocalMachineIpText(std::string_view localIpText) {
    return "Local machine IP " + std::string(localIpText);
}

std::string TotalPacketCountText(std::int64_t packetCount) {
    return "Total packet count " + std::to_string(packetCount);
}

std::string ViewPacketCountText(std::int64_t rows) {
    return "View packet count " + std::to_string(rows);
}

std::string CaptureSizeText(std::int64_t captureSize) {
    // The integer division drops the remainder, so 1535 bytes read as 1 KB.
    return "Capture size " + GroupedDecimal(captureSize > 0 ? captureSize / 1024 : 0) + " KB";
}

}  // namespace quillon
