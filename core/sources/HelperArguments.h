#pragma once
// The capture helper's command line, built by the window and read by the helper, so both sides
// always agree on it:
//   quillon-capture [--ring] [--ip-versions 4|46] --interface NAME
//   quillon-capture [--ring] [--ip-versions 4|46] --address A.B.C.D
//                                            (the interface carrying it; 0.0.0.0: every one)
// either followed by "--filter EXPRESSION": a filter expression for the link-layer frames, joined
// with the capture's own kernel filter once the helper has given up its capability.
// --ip-versions 46 lets IPv6 through beside IPv4; without it the helper takes IPv4 only.
// Without --ring the helper writes a pcap stream on its standard output. With it, it hands the
// frames over through a frame ring (FrameRing.h) in the shared area it was given, and ends when
// its standard input, the window's lifeline, reaches its end.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/datagram/IpVersions.h"
#include "core/util/Ipv4Octets.h"

namespace quillon {

// The descriptors a helper started with --ring has at these numbers: the sealed shared area of
// the ring, the event it signals when frames came, and the event it waits on for room.
inline constexpr int HelperRingAreaFd = 3;
inline constexpr int HelperFramesEventFd = 4;
inline constexpr int HelperRoomEventFd = 5;
// The size of the ring's record area; the shared area is FrameRingBlockBytes of it. The kernel's
// buffer behind the helper holds the bursts; the ring is kept small enough to stay in the
// processor's cache between the helper's writes and the window's reads.
inline constexpr std::size_t HelperRingBytes = 2 << 20;

// What the helper opens: the interface named `Interface` or, without a name, the one carrying
// `Address`; and where its frames go.
struct HelperTarget {
    std::string Interface;
    Ipv4Octets Address{0, 0, 0, 0};
    bool Ring = false;  // through the frame ring rather than a pcap stream
    IpVersions Versions = IpVersions::V4Only;
    std::string Filter;  // the filter expression; empty: none
};

// The arguments after the program name for `target`.
std::vector<std::string> HelperArgumentsFor(const HelperTarget& target);

// The target named by `arguments` (without the program name); none with the reason in `error`
// for anything but an optional "--ring", an optional "--ip-versions 4" or "--ip-versions 46", then
// exactly one "--interface NAME" (NAME not empty) or one "--address A.B.C.D" (four decimal octets
// 0 to 255, no leading "+" or spaces), and an optional "--filter EXPRESSION" after it (not empty,
// at most MaxFilterExpressionBytes, no control characters; libpcap judges the rest).
std::optional<HelperTarget> ParseHelperArguments(std::vector<std::string> arguments,
                                                 std::string& error);

}  // namespace quillon
