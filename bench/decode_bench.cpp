// What decoding one captured frame costs the worker, IPv4 against IPv6: UDP frames with 22 bytes
// of data (64-byte frames over IPv4) as a loopback flood gives them, through the link layer and
// the decoder. Prints nanoseconds per
// frame (median of the runs); never fails on them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/OptionValue.h"
#include "core/datagram/IpDatagram.h"
#include "core/datagram/LinkLayer.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;
constexpr int LinkType = 1;  // Ethernet, as loopback gives frames
constexpr std::size_t FrameCount = 1024;

[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr, "decode-bench: %s\nusage: decode-bench [--frames-per-run N] [--runs R]\n",
                 problem);
    std::exit(2);
}

void Put16(Frame& f, std::size_t at, unsigned value) {
    f[at] = static_cast<std::uint8_t>(value >> 8);
    f[at + 1] = static_cast<std::uint8_t>(value);
}

// 64-byte frames: Ethernet, IPv4, UDP, payload; ports vary from frame to frame.
std::vector<Frame> Ipv4Frames() {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < FrameCount; ++i) {
        Frame f(64, 0);
        Put16(f, 12, 0x0800);
        f[14] = 0x45;
        Put16(f, 16, 50);
        f[22] = 64;
        f[23] = 17;
        const std::uint8_t addresses[8] = {127, 0, 0, 1, 127, 0, 0, 1};
        std::memcpy(&f[26], addresses, sizeof addresses);
        Put16(f, 34, 40000 + i);
        Put16(f, 36, 9);
        Put16(f, 38, 30);
        frames.push_back(std::move(f));
    }
    return frames;
}

// The same over ::1, optionally behind a hop-by-hop and a destination options header.
std::vector<Frame> Ipv6Frames(bool extensionHeaders) {
    std::vector<Frame> frames;
    const std::size_t extra = extensionHeaders ? 16 : 0;
    for (std::size_t i = 0; i < FrameCount; ++i) {
        Frame f(64 + 20 + extra, 0);
        Put16(f, 12, 0x86DD);
        f[14] = 0x60;
        Put16(f, 18, static_cast<unsigned>(f.size() - 54));
        f[20] = extensionHeaders ? 0 : 17;
        f[21] = 64;
        f[37] = 1;
        f[53] = 1;
        std::size_t udp = 54;
        if (extensionHeaders) {
            f[54] = 60;  // hop-by-hop, then destination options, each one PadN of 6 bytes
            f[56] = 1;
            f[57] = 4;
            f[62] = 17;
            f[64] = 1;
            f[65] = 4;
            udp = 70;
        }
        Put16(f, udp, 40000 + i);
        Put16(f, udp + 2, 9);
        Put16(f, udp + 4, static_cast<unsigned>(f.size() - udp));
        frames.push_back(std::move(f));
    }
    return frames;
}

template <typename Decode>
double NsPerFrame(const std::vector<Frame>& frames, long framesPerRun, int runs, Decode decode) {
    std::vector<double> results;
    std::uint64_t sink = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        for (long n = 0; n < framesPerRun; ++n) {
            const Frame& f = frames[static_cast<std::size_t>(n) % frames.size()];
            sink += decode(ByteView(f.data(), f.size()));
        }
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        results.push_back(took.count() / static_cast<double>(framesPerRun));
    }
    if (sink == 42) {
        std::puts("");  // keeps the work from being optimised away
    }
    std::sort(results.begin(), results.end());
    return results[results.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    long framesPerRun = 20'000'000;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames-per-run") == 0) {
            framesPerRun = std::max(1L, std::atol(OptionValue(argc, argv, i, Usage).c_str()));
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(OptionValue(argc, argv, i, Usage).c_str()));
        } else {
            Usage("unknown option");
        }
    }
    const Ipv4Octets host4{198, 18, 0, 1};
    const Ipv6AddressSet host6(
        {Ipv6Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         Ipv6Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}});
    const std::vector<Frame> v4 = Ipv4Frames();
    const std::vector<Frame> v6 = Ipv6Frames(false);
    const std::vector<Frame> v6ext = Ipv6Frames(true);

    // Today's IPv4 path: the datagram, its header, its ports and both address texts.
    const double ipv4 = NsPerFrame(v4, framesPerRun, runs, [&](ByteView frame) {
        const ByteView d = Ipv4DatagramOf(LinkType, frame);
        const IpHeader h = DecodeIpHeader(d, host4);
        const PortPair p = DecodePorts(d, h.HeaderLength);
        const AddressString s = AddressText(h.Source);
        const AddressString t = AddressText(h.Destination);
        return std::uint64_t{h.Length} + p.SourcePort + s.size() + t.size();
    });
    const auto either = [&](ByteView frame) {
        const CarriedDatagram c = IpDatagramOf(LinkType, frame);
        const IpDatagram d = DecodeIpDatagram(c.Datagram, host4, host6);
        return std::uint64_t{d.Length} + d.Ports.SourcePort + static_cast<int>(d.Direction);
    };
    const double ipv4Either = NsPerFrame(v4, framesPerRun, runs, either);
    const double ipv6Either = NsPerFrame(v6, framesPerRun, runs, either);
    const double ipv6Extensions = NsPerFrame(v6ext, framesPerRun, runs, either);
    std::printf(
        "ipv4_texts_ns=%.1f ipv4_either_ns=%.1f ipv6_either_ns=%.1f ipv6_two_extensions_ns=%.1f "
        "frames_per_run=%ld runs=%d\n",
        ipv4, ipv4Either, ipv6Either, ipv6Extensions, framesPerRun, runs);
    return 0;
}
