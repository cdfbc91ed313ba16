// Streams under a flood: many TCP connections, each sending its bytes in segments that arrive in
// reverse order (so every connection holds all but one of them at once), all interleaved, put
// back together and analysed in one pass. Prints the pass's rate, the bytes held at the peak and
// left out by the limits, and the peak resident memory next to the configured limits.
//
//   stream-flood-bench [--connections N] [--bytes B] [--segment S] [--stream-mb M] [--total-mb T]
//
// Defaults: 100000 connections of 10000 bytes in segments of 1000, the default limits.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/OptionValue.h"
#include "core/streams/StreamAnalysis.h"
#include "core/streams/StreamReassembler.h"

namespace {

using namespace quillon;

// Prints the reason and the usage to standard error and exits with status 2. It is passed to
// OptionValue as the handler for a bad option.
[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "stream-flood-bench: %s\n"
                 "usage: stream-flood-bench [--connections N] [--bytes B] [--segment S] "
                 "[--stream-mb M] [--total-mb T]\n",
                 why);
    std::exit(2);
}

// Writes the low 16 bits of `value` in network byte order, high byte first. For example, 40000
// (0x9C40) becomes 0x9C then 0x40. Higher bits are dropped.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}
// Writes four bytes, high half first. The caller must leave room for at+3.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value >> 16);
    Put16(bytes, at + 2, value & 0xFFFF);
}

// An IPv4 TCP datagram from client `client` (198.18.0.0/15) to 198.19.255.254:80, or back.
void MakeSegment(std::vector<std::uint8_t>& bytes, std::uint32_t client, bool fromClient,
                 std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, std::size_t payload) {
    // Zeroes all 40 header bytes before filling the payload with 'z'. `frame` is reused for every
    // datagram, so a field this function never sets (such as the checksums) cannot keep a value
    // from an earlier call.
    bytes.assign(40, 0);
    bytes.resize(40 + payload, 'z');
    // 0x45 means version 4 with a header of five 32-bit words (20 bytes).
    bytes[0] = 0x45;
    // The total length counts the payload as well: a 1000-byte segment gives 1040.
    Put16(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    // TTL 64 and protocol 6, which is TCP.
    bytes[8] = 64;
    bytes[9] = 6;
    const std::uint32_t clientAddress = (198u << 24) | (18u << 16) | client;
    const std::uint32_t serverAddress = (198u << 24) | (19u << 16) | 0xFFFE;
    Put32(bytes, 12, fromClient ? clientAddress : serverAddress);
    Put32(bytes, 16, fromClient ? serverAddress : clientAddress);
    Put16(bytes, 20, fromClient ? 40000 : 80);
    Put16(bytes, 22, fromClient ? 80 : 40000);
    Put32(bytes, 24, seq);
    Put32(bytes, 28, ack);
    // A data offset of five words gives a 20-byte TCP header with no options.
    bytes[32] = 0x50;
    bytes[33] = flags;
    Put16(bytes, 34, 64000);
}

// ru_maxrss is the process's peak so far and never falls, so a reading taken before the pass is
// the baseline for the one taken after it.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t connections = 100000;
    std::size_t bytes = 10000;
    std::size_t segment = 1000;
    StreamLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--connections")
            connections = static_cast<std::uint32_t>(std::stoul(OptionValue(argc, argv, i, Usage)));
        else if (option == "--bytes")
            bytes = std::stoul(OptionValue(argc, argv, i, Usage));
        else if (option == "--segment")
            segment = std::stoul(OptionValue(argc, argv, i, Usage));
        else if (option == "--stream-mb")
            limits.StreamBytes = std::stoull(OptionValue(argc, argv, i, Usage)) << 20;
        else if (option == "--total-mb")
            limits.TotalBytes = std::stoull(OptionValue(argc, argv, i, Usage)) << 20;
        else
            Usage(("unknown option " + option).c_str());
    }
    // 131072 is the number of addresses in a /15.
    if (connections == 0 || connections > 131072 || segment == 0 || bytes == 0)
        Usage("connections must be 1..131072 (198.18.0.0/15), bytes and segment above 0");
    limits = BoundedStreamLimits(limits);
    // Rounds up: 10000 bytes in 1000-byte segments gives 10 segments, and 10500 bytes gives 11.
    const std::size_t segments = (bytes + segment - 1) / segment;
    const long startKb = PeakRssKb();

    // Round 0: each connection's handshake; rounds 1..segments: one segment of every connection,
    // last segment first.
    std::uint64_t round = 0, index = 0, step = 0, packet = 0;
    std::vector<std::uint8_t> frame;
    // Yields one datagram per call from the shared state (round, index, step, packet). The view
    // points into `frame`, so it is valid only until the next call.
    const DatagramReader next = [&](std::uint64_t& number, ByteView& datagram,
                                    std::int64_t& timeUs) {
        // Rounds run from 0 to segments inclusive; once the last one is done, returning false ends
        // the pass.
        if (round > segments)
            return false;
        const std::uint32_t client = static_cast<std::uint32_t>(index);
        const std::uint32_t isn = 1000 + client;
        // The handshake is SYN (0x02), then SYN-ACK (0x12) from the server acknowledging isn+1,
        // then ACK (0x10).
        if (round == 0) {
            if (step == 0)
                MakeSegment(frame, client, true, isn, 0, 0x02, 0);
            else if (step == 1)
                MakeSegment(frame, client, false, 5000, isn + 1, 0x12, 0);
            else
                MakeSegment(frame, client, true, isn + 1, 5001, 0x10, 0);
        } else {
            // Round 1 sends the last segment and round `segments` sends the first. With 10
            // segments, round 1 carries bytes 9000 to 9999.
            const std::size_t k = segments - round;  // reverse order
            // Only the final segment can be short: 10500 bytes gives k=10 and a length of 500.
            const std::size_t length = std::min(segment, bytes - k * segment);
            MakeSegment(frame, client, true, isn + 1 + static_cast<std::uint32_t>(k * segment),
                        5001, 0x18, length);
        }
        // Packet numbers start at 1, and timestamps are 10 µs apart.
        number = ++packet;
        timeUs = static_cast<std::int64_t>(packet) * 10;
        datagram = ByteView(frame.data(), frame.size());
        // The handshake's three packets stay on one connection before `index` moves on.
        if (round == 0 && ++step < 3)
            return true;
        step = 0;
        // Once every connection has had its turn, the next round begins.
        if (++index == connections) {
            index = 0;
            ++round;
        }
        return true;
    };

    std::uint64_t placed = 0, missing = 0, peakHeld = 0;
    StreamNumbering numbering;
    TcpHealth health;
    // Adds up the bytes and the Missing count of every piece the reassembler hands back.
    StreamReassembler reassembler(limits, [&](const StreamPiece& piece) {
        placed += piece.Bytes.size();
        missing += piece.Missing;
    });
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t number = 0;
    ByteView datagram;
    std::int64_t timeUs = 0;
    while (next(number, datagram, timeUs)) {
        TransportSegment tcp;
        // Datagrams that do not read as a transport segment are skipped uncounted.
        if (!ReadTransportSegment(datagram, tcp))
            continue;
        // Numbering comes first, because both the analysis and the reassembly take its place.
        const StreamPlace place = numbering.Place(tcp);
        health.Add(number, timeUs, tcp, place);
        reassembler.Add(number, tcp, place);
        // Sampled after every datagram, so the peak is exact to one segment.
        if (reassembler.HeldBytes() > peakHeld)
            peakHeld = reassembler.HeldBytes();
    }
    // Called inside the timed span, so its work counts in the pass's seconds.
    reassembler.Finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakKb = PeakRssKb();
    // Reads the bounded limit, which is the one the reassembler was given.
    const double limitMb = static_cast<double>(limits.TotalBytes) / 1048576.0;
    // Each connection's state in the numbering, the analysis and the reassembly, and what the
    // allocator adds to each block (16 bytes).
    const double stateMb =
        static_cast<double>(connections) *
        static_cast<double>(StreamNumbering::BytesPerPair() + TcpHealth::BytesPerConnection() +
                            StreamReassembler::BytesPerConnection() + 6 * 16) /
        1048576.0;
    std::printf(
        "connections=%u bytes_each=%zu segment=%zu packets=%llu seconds=%.2f "
        "packets_per_second=%.0f\n",
        connections, bytes, segment, static_cast<unsigned long long>(packet), seconds,
        static_cast<double>(packet) / seconds);
    std::printf("placed_bytes=%llu missing_bytes=%llu over_limit_bytes=%llu peak_held_mb=%.1f\n",
                static_cast<unsigned long long>(placed), static_cast<unsigned long long>(missing),
                static_cast<unsigned long long>(reassembler.BytesOverLimit()),
                static_cast<double>(peakHeld) / 1048576.0);
    // The pass is within limits if the peak is at most the baseline plus the total limit plus 1.25
    // times the estimated connection state. For example, with 50 MB of state the allowance is 62.5
    // MB.
    std::printf(
        "total_limit_mb=%.0f stream_limit_mb=%.0f connection_state_mb~%.0f "
        "rss_before_mb=%.1f peak_rss_mb=%.1f within_limits=%s\n",
        limitMb, static_cast<double>(limits.StreamBytes) / 1048576.0, stateMb, startKb / 1024.0,
        peakKb / 1024.0,
        peakKb / 1024.0 <= startKb / 1024.0 + limitMb + stateMb * 1.25 ? "yes" : "NO");
    return 0;
}
