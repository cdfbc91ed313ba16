#pragma once
// What the capture source reports beside the recorded packets, read in one place for the
// statistics' totals. The capture session hands it over (ReadSourceCounts in CaptureSession.h).

#include <cstdint>

namespace quillon {

struct SourceCounts {
    std::uint64_t Received = 0;      // datagrams taken from the source (IPv4 and IPv6)
    std::uint64_t Dropped = 0;       // dropped by the kernel
    std::uint64_t Cut = 0;           // cut to 65,535 bytes (IPv6: 65,575)
    std::uint64_t Skipped = 0;       // frames skipped as not IP of the versions taken
    std::uint64_t ReceivedIpv6 = 0;  // of Received, the IPv6 ones
    // IPv6 datagrams a capture to a file of a form that holds IPv4 only did not write.
    std::uint64_t Ipv6NotWritten = 0;
};

}  // namespace quillon
