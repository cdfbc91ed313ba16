#pragma once
// What the capture source reports beside the recorded packets, read in one place for the
// statistics' totals. The capture session hands it over (ReadSourceCounts in CaptureSession.h).

#include <cstdint>

namespace quillon {

struct SourceCounts {
    std::uint64_t Received = 0;  // IPv4 datagrams taken from the source
    std::uint64_t Dropped = 0;   // dropped by the kernel
    std::uint64_t Cut = 0;       // cut to 65,535 bytes
    std::uint64_t Skipped = 0;   // frames skipped as not IPv4 while reading a file
};

}  // namespace quillon
