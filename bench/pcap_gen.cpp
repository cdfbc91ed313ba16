// Writes a capture file of UDP datagrams between random ends, for the benchmarks that read one:
// every datagram in a conversation of its own unless --conversations bounds them, stamps spread
// evenly over --seconds. The same seed gives the same file.
//   build/bench/pcap-gen --out FILE [--datagrams N] [--conversations C] [--seconds S] [--seed X]
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "OptionValue.h"

namespace {

// Prints `problem` only when one is given, so a call with nullptr (used when --out is missing or a
// count is out of range) shows just the usage line; always exits with status 2.
[[noreturn]] void Usage(const char* problem) {
    if (problem != nullptr)
        std::fprintf(stderr, "pcap-gen: %s\n", problem);
    std::fprintf(stderr,
                 "usage: pcap-gen --out FILE [--datagrams N] [--conversations C] [--seconds S] "
                 "[--seed X]\n");
    std::exit(2);
}

// Addresses are kept as host-order 32-bit numbers and written out big-endian by Put32.
struct Ends {
    std::uint32_t Source, Destination;  // in 198.18.0.0/15
    std::uint16_t SourcePort, DestPort;
};

// One 64-bit draw is split into fields: bits 0–16 give the source's host part, bits 17–33 the
// destination's. Seventeen bits span the whole /15, e.g. 0x10005 gives 198.19.0.5. Each port is
// 1024 plus a remainder of 64000, so it is never below 1024. The destination port comes from the
// top 14 bits only, so it lies in 1024..17407.
Ends RandomEnds(std::mt19937_64& random) {
    const auto bits = random();
    return {0xC6120000u | static_cast<std::uint32_t>(bits & 0x1FFFF),
            0xC6120000u | static_cast<std::uint32_t>((bits >> 17) & 0x1FFFF),
            static_cast<std::uint16_t>(1024 + (bits >> 34) % 64000),
            static_cast<std::uint16_t>(1024 + (bits >> 50) % 64000)};
}

// Big-endian, as network headers need: 0x1234 is written as 0x12, 0x34.
void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// High half first, so 0xC6120005 is written as C6 12 00 05.
void Put32(std::uint8_t* at, std::uint32_t value) {
    Put16(at, static_cast<std::uint16_t>(value >> 16));
    Put16(at + 2, static_cast<std::uint16_t>(value));
}

// An Ethernet frame around an IPv4 UDP datagram with `payload` bytes of data.
std::vector<std::uint8_t> Frame(const Ends& ends, std::size_t payload) {
    // 14 bytes of Ethernet header, then 20 of IPv4 and 8 of UDP (the 28), then the payload. Zero
    // filling leaves the IP id, the flags and both checksums at zero.
    std::vector<std::uint8_t> frame(14 + 28 + payload, 0);
    // The first byte of the destination and source MAC is set to 0x02, the locally administered
    // bit; the rest of each address stays zero.
    frame[0] = 0x02;
    frame[6] = 0x02;
    // EtherType 0x0800 sits in bytes 12–13; byte 13 stays zero from the fill.
    frame[12] = 0x08;  // IPv4
    std::uint8_t* ip = frame.data() + 14;
    // Version 4 with a header of 5 words (20 bytes), which is why the UDP header starts at ip +
    // 20.
    ip[0] = 0x45;
    // Total length counts the IP and UDP headers plus the payload. The caller's payload is at most
    // 117 bytes, so this fits in 16 bits.
    Put16(ip + 2, static_cast<std::uint16_t>(28 + payload));
    ip[8] = 64;
    ip[9] = 17;  // UDP
    Put32(ip + 12, ends.Source);
    Put32(ip + 16, ends.Destination);
    Put16(ip + 20, ends.SourcePort);
    Put16(ip + 22, ends.DestPort);
    // UDP length counts its own 8-byte header plus the data.
    Put16(ip + 24, static_cast<std::uint16_t>(8 + payload));
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::uint64_t datagrams = 1'000'000;
    std::uint64_t conversations = 0;  // 0: one per datagram
    double seconds = 120;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out")
            out = OptionValue(argc, argv, i, Usage);
        else if (arg == "--datagrams")
            datagrams = std::strtoull(OptionValue(argc, argv, i, Usage).c_str(), nullptr, 10);
        else if (arg == "--conversations")
            conversations = std::strtoull(OptionValue(argc, argv, i, Usage).c_str(), nullptr, 10);
        else if (arg == "--seconds")
            seconds = std::strtod(OptionValue(argc, argv, i, Usage).c_str(), nullptr);
        else if (arg == "--seed")
            seed = std::strtoull(OptionValue(argc, argv, i, Usage).c_str(), nullptr, 10);
        else
            Usage(("unknown option " + arg).c_str());
    }
    // Written as !(seconds > 0) so that a NaN from strtod is rejected as well as zero and
    // negatives.
    if (out.empty() || datagrams == 0 || !(seconds > 0))
        Usage(nullptr);

    // The pool is drawn first and then two draws per datagram, in a fixed order, so one seed
    // always yields the same bytes.
    std::mt19937_64 random(seed);
    std::vector<Ends> pool;
    for (std::uint64_t c = 0; c < conversations; ++c)
        pool.push_back(RandomEnds(random));

    // A handle with no interface behind it, used only to give the dumper a link type (Ethernet)
    // and a snapshot length.
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, out.c_str());
    if (dumper == nullptr) {
        std::fprintf(stderr, "pcap-gen: %s\n", pcap_geterr(dead));
        return 1;
    }
    // A fixed start, in microseconds, keeps the file's stamps independent of when it is generated.
    constexpr std::int64_t StartUs = 1'700'000'000'000'000;
    // For example, 120 seconds over 1,000,000 datagrams spaces the stamps 120 µs apart.
    const double stepUs = seconds * 1e6 / static_cast<double>(datagrams);
    for (std::uint64_t n = 0; n < datagrams; ++n) {
        // With a pool, conversations repeat, chosen by a remainder of the draw. Without one, every
        // datagram gets fresh ends.
        const Ends ends = pool.empty() ? RandomEnds(random) : pool[random() % pool.size()];
        // The payload is 18..117 bytes, so frames are 60..159 bytes long.
        const std::vector<std::uint8_t> frame = Frame(ends, 18 + random() % 100);
        const auto stamp = StartUs + static_cast<std::int64_t>(static_cast<double>(n) * stepUs);
        pcap_pkthdr header{};
        // The stamp is split into whole seconds and the microsecond remainder that pcap headers
        // hold.
        header.ts.tv_sec = stamp / 1'000'000;
        header.ts.tv_usec = stamp % 1'000'000;
        // Equal lengths record each frame as captured whole.
        header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data());
    }
    // Closing the dumper flushes what pcap_dump has buffered; the file is complete only after
    // this.
    pcap_dump_close(dumper);
    pcap_close(dead);
    std::printf("datagrams=%llu file=%s\n", static_cast<unsigned long long>(datagrams),
                out.c_str());
    return 0;
}
