// Flow cache and IPFIX export figures; nothing here fails on time.
//   flow-bench cache [--flows N] [--limit N]
//       N distinct one-way flows held at once (IPv4 and IPv6 UDP), then N/10 more: ns per
//       packet, flows held, forced out, and the peak RSS before and after.
//   flow-bench export --port P [--records N] [--tcp]
//       N records through the exporter to a collector on 127.0.0.1:P as fast as it sends them:
//       records per second, sent and lost (count what the collector received beside it).
//   flow-bench worker [--packets N] [--flows N]
//       N datagrams of a capture file through the capture worker, with the flow cache off and
//       on: CPU seconds per million datagrams of each.
#include <pcap/pcap.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "OptionValue.h"
#include "core/capture/CaptureSession.h"
#include "core/flows/FlowCache.h"
#include "core/ipfix/IpfixExporter.h"

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;

// Prints the problem and the usage of all three modes to standard error, then exits with status 2;
// it never returns.
[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr,
                 "flow-bench: %s\nusage: flow-bench cache [--flows N] [--limit N]\n"
                 "       flow-bench export --port P [--records N] [--tcp]\n"
                 "       flow-bench worker [--packets N] [--flows N]\n",
                 problem);
    std::exit(2);
}

// Reads the process's high-water mark of resident memory, which getrusage reports in kilobytes on
// Linux; it only grows, so a later reading never falls below an earlier one.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User plus system time of the whole process, all threads included, so exporter and capture worker
// threads count too; microseconds are summed before the divide.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A UDP datagram of flow `n` (IPv6 for every fourth), 28 or 48 bytes of headers, no payload.
std::vector<std::uint8_t> Datagram(std::uint32_t n) {
    // Every fourth flow is IPv6: n = 3 and n = 7 are, n = 4 is not.
    const bool v6 = n % 4 == 3;
    std::vector<std::uint8_t> d(v6 ? 48 : 28, 0);
    std::size_t udp;
    if (v6) {
        d[0] = 0x60;
        // Payload length 8 covers the UDP header alone, next header 17 is UDP, hop limit 64.
        d[5] = 8;
        d[6] = 17;
        d[7] = 64;
        d[8] = 0x20, d[9] = 0x01, d[10] = 0x0d, d[11] = 0xb8;
        // The four bytes of `n` in host order go into the source address after 2001:db8, so each
        // flow number gets its own source; the destination is 2001:db8::1.
        std::memcpy(&d[20], &n, 4);
        d[24] = 0x20, d[25] = 0x01, d[26] = 0x0d, d[27] = 0xb8, d[39] = 1;
        udp = 40;
    } else {
        d[0] = 0x45;
        // Total length 28, TTL 64, protocol 17; the header checksum stays zero.
        d[3] = 28;
        d[8] = 64;
        d[9] = 17;
        d[12] = 198, d[13] = static_cast<std::uint8_t>(18 + ((n >> 24) & 1));
        d[14] = static_cast<std::uint8_t>(n >> 16), d[15] = static_cast<std::uint8_t>(n >> 8);
        d[16] = 198, d[17] = 18, d[18] = 0, d[19] = 1;
        udp = 20;
    }
    // Source port is the low 16 bits of `n`; destination port 53 and UDP length 8.
    d[udp] = static_cast<std::uint8_t>(n >> 8);
    d[udp + 1] = static_cast<std::uint8_t>(n);
    d[udp + 3] = 53;
    d[udp + 5] = 8;
    return d;
}

// Counts the records handed to it and the packets they carry, so the runs can compare packets sent
// in with packets that came out in records.
struct Counting : FlowSink {
    std::uint64_t Flows = 0;
    std::uint64_t Packets = 0;
    void TakeFlow(const FlowRecord& flow) override {
        ++Flows;
        Packets += flow.Packets;
    }
};

// Feeds flows + flows/10 distinct one-way flows, each packet one time unit after the last: with
// 1,000,000 flows that is 1,100,000 packets. The first report comes right after the flows-th
// packet; the second shows what the extra tenth did against the limit.
int Cache(std::uint32_t flows, std::size_t limit) {
    const long rssBefore = PeakRssKb();
    std::vector<std::vector<std::uint8_t>> datagrams;
    Counting sink;
    FlowCacheLimits limits;
    limits.MaxFlows = limit;
    FlowCache cache(limits, sink);
    const Ipv6AddressSet none;
    const std::int64_t t0 = 1'700'000'000'000'000;
    const double cpuStart = CpuSeconds();
    const std::uint32_t total = flows + flows / 10;
    for (std::uint32_t n = 0; n < total; ++n) {
        const std::vector<std::uint8_t> d = Datagram(n);
        const ByteView bytes(d.data(), d.size());
        // Building each datagram here puts its allocation inside the measured CPU time.
        cache.Add(DecodeIpDatagram(bytes, Ipv4Octets{0, 0, 0, 0}, none), bytes, t0 + n);
        if (n + 1 == flows) {
            std::printf("flows_added=%u held=%zu peak_rss_kb=%ld (before: %ld)\n", flows,
                        cache.Size(), PeakRssKb(), rssBefore);
        }
    }
    // CPU time, not the clock: the figure holds on a machine busy with other work.
    const double seconds = CpuSeconds() - cpuStart;
    std::printf(
        "flows_added=%u held=%zu limit=%zu forced_out=%llu peak_rss_kb=%ld "
        "cpu_ns_per_packet=%.1f\n",
        total, cache.Size(), limit, static_cast<unsigned long long>(cache.Counters().ForcedOut),
        PeakRssKb(), seconds * 1e9 / total);
    // Ends every held flow after the figures are printed, so the record and packet totals include
    // flows forced out earlier and those still held.
    cache.EndAll();
    std::printf("records=%llu packets=%llu\n", static_cast<unsigned long long>(sink.Flows),
                static_cast<unsigned long long>(sink.Packets));
    return 0;
}

// Sends `records` flow records that differ in source port and third source octet, then polls every
// millisecond until sent plus lost reach the count; the seconds therefore include draining the
// queue.
int Export(std::uint16_t port, std::uint32_t records, bool tcp) {
    IpfixExporterOptions options;
    options.Port = port;
    options.Transport = tcp ? FlowTransport::Tcp : FlowTransport::Udp;
    options.QueueRecords = records;
    IpfixExporter exporter(options);
    FlowRecord flow;
    flow.Key.Source.Bytes = {198, 18, 0, 1};
    flow.Key.Destination.Bytes = {198, 18, 0, 2};
    flow.Key.Protocol = 17;
    flow.Packets = 1;
    flow.Bytes = 92;
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    for (std::uint32_t n = 0; n < records; ++n) {
        flow.Key.SourcePort = static_cast<std::uint16_t>(n);
        // The bits above the 16 used by the port go into the third octet, so records stay distinct
        // for n below 2^24.
        flow.Key.Source.Bytes[2] = static_cast<std::uint8_t>(n >> 16);
        flow.FirstUs = flow.LastUs = 1'700'000'000'000'000 + n;
        exporter.TakeFlow(flow);
    }
    IpfixExporterCounters c;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        c = exporter.Counters();
    } while (c.Sent + c.Lost < records);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Stops the exporter before the final counters are read and printed.
    exporter.Stop();
    c = exporter.Counters();
    std::printf(
        "records=%u sent=%llu lost=%llu messages=%llu seconds=%.3f records_per_s=%.0f "
        "cpu_s=%.3f\n",
        records, static_cast<unsigned long long>(c.Sent), static_cast<unsigned long long>(c.Lost),
        static_cast<unsigned long long>(c.Messages), seconds, c.Sent / seconds,
        CpuSeconds() - cpuStart);
    return 0;
}

// Writes `packets` datagrams cycling over `flows` flows to a capture file in a fresh temporary
// directory, with timestamps one microsecond apart. It then reads the file through the capture
// worker four times and removes it.
int Worker(std::uint32_t packets, std::uint32_t flows) {
    char pattern[] = "/tmp/flow-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string path = std::string(pattern) + "/flood.pcap";
    // DLT_RAW: each record starts at the IP header, matching the bytes Datagram builds.
    pcap_t* dead = pcap_open_dead(DLT_RAW, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    for (std::uint32_t n = 0; n < packets; ++n) {
        const std::vector<std::uint8_t> d = Datagram(n % flows);
        pcap_pkthdr header{};
        header.ts.tv_sec = 1'700'000'000 + n / 1'000'000;
        header.ts.tv_usec = n % 1'000'000;
        header.caplen = header.len = static_cast<bpf_u_int32>(d.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, d.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    // Off and on alternate, so a change in the machine's load hits both alike.
    for (const bool on : {false, true, false, true}) {
        Counting sink;
        PacketStore store;
        CaptureSession session(store);
        session.SetIpVersions(IpVersions::V4AndV6);
        session.SetFlowSink(on ? &sink : nullptr);
        session.ResetCaptureStore(64);
        if (!session.OpenCaptureFile(path)) {
            std::fprintf(stderr, "flow-bench: %s\n", session.LastLayerError().c_str());
            return 1;
        }
        session.State().Release();
        const double cpuStart = CpuSeconds();
        session.StartWorker(CaptureOptions{}, Ipv4Octets{198, 18, 0, 1});
        // Polls every 2 ms until the source has ended; the worker's own threads are counted by
        // CpuSeconds.
        while (!session.SourceEnded())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        session.TerminateWorker();
        const double cpu = CpuSeconds() - cpuStart;
        std::printf(
            "flows=%s packets=%u cpu_s=%.3f cpu_s_per_million=%.3f records=%llu "
            "packets_in_records=%llu\n",
            on ? "on " : "off", packets, cpu, cpu * 1e6 / packets,
            static_cast<unsigned long long>(sink.Flows),
            static_cast<unsigned long long>(sink.Packets));
    }
    std::remove(path.c_str());
    rmdir(pattern);
    return 0;
}

}  // namespace

// The first argument picks the mode and the options follow it. std::stoul throws on text that is
// not a number, which ends the program.
int main(int argc, char** argv) {
    if (argc < 2)
        Usage("which bench?");
    const std::string mode = argv[1];
    std::uint32_t flows = 1'000'000, records = 1'000'000, packets = 2'000'000;
    std::size_t limit = 1'000'000;
    std::uint16_t port = 0;
    bool tcp = false;
    bool flowsGiven = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--flows") {
            flows = static_cast<std::uint32_t>(std::stoul(OptionValue(argc, argv, i, Usage)));
            flowsGiven = true;
        } else if (option == "--limit") {
            limit = std::stoul(OptionValue(argc, argv, i, Usage));
        } else if (option == "--records") {
            records = static_cast<std::uint32_t>(std::stoul(OptionValue(argc, argv, i, Usage)));
        } else if (option == "--packets") {
            packets = static_cast<std::uint32_t>(std::stoul(OptionValue(argc, argv, i, Usage)));
        } else if (option == "--port") {
            port = static_cast<std::uint16_t>(std::stoul(OptionValue(argc, argv, i, Usage)));
        } else if (option == "--tcp") {
            tcp = true;
        } else {
            Usage(("unknown option " + option).c_str());
        }
    }
    if (mode == "cache")
        return Cache(flows, limit);
    if (mode == "export") {
        if (port == 0)
            Usage("export needs --port");
        return Export(port, records, tcp);
    }
    if (mode == "worker")
        return Worker(packets, flowsGiven ? flows : 10'000);
    // Any other mode ends in Usage, which does not return.
    Usage("unknown bench");
}
