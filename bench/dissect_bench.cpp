// What the dissector costs: the Info texts of one screen of the packet list (50 rows, made on
// demand without a sequence table) and the full tree of every packet of a capture file in order.
// Prints microseconds per screen (median over the file's screens) and nanoseconds per packet;
// never fails on them.
//   build/bench/dissect-bench FILE

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/dissect/Dissect.h"
#include "core/sources/PcapReader.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t ScreenRows = 50;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dissect-bench FILE\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<PcapReader> reader =
        PcapReader::Open(std::fopen(argv[1], "rb"), error, IpVersions::V4AndV6);
    if (!reader) {
        std::fprintf(stderr, "dissect-bench: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::vector<std::vector<std::uint8_t>> packets;
    ByteView datagram;
    std::size_t wire = 0;
    std::int64_t stamp = 0;
    while (reader->Read(datagram, wire, stamp) == PcapReader::Next::Frame)
        packets.emplace_back(datagram.begin(), datagram.end());
    if (packets.size() < ScreenRows) {
        std::fprintf(stderr, "dissect-bench: fewer than %zu packets\n", ScreenRows);
        return 1;
    }
    std::vector<double> screens;
    std::size_t characters = 0;
    for (std::size_t first = 0; first + ScreenRows <= packets.size(); first += ScreenRows) {
        const Clock::time_point start = Clock::now();
        for (std::size_t row = first; row < first + ScreenRows; ++row) {
            const auto& p = packets[row];
            characters += InfoLine(ByteView(p.data(), p.size())).size();
        }
        screens.push_back(Since(start));
    }
    std::nth_element(screens.begin(), screens.begin() + screens.size() / 2, screens.end());
    DissectContext context;
    std::size_t fields = 0;
    const Clock::time_point start = Clock::now();
    // Processor time beside the wall clock: on a loaded machine the latter measures the load.
    const std::clock_t cpuStart = std::clock();
    for (const auto& p : packets)
        fields += Dissect(ByteView(p.data(), p.size()), &context).Layers.size();
    const double whole = Since(start);
    const double cpu = 1e9 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf(
        "packets=%zu info_screen_us=%.1f (50 rows, median of %zu screens) "
        "dissect_ns_per_packet=%.0f (processor %.0f) layers=%zu chars=%zu\n",
        packets.size(), screens[screens.size() / 2], screens.size(),
        whole * 1000.0 / static_cast<double>(packets.size()),
        cpu / static_cast<double>(packets.size()), fields, characters);
    return 0;
}
