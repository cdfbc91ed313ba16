// The host names' costs without a capture: what reading one payload for names costs (DNS answers,
// TLS ClientHellos, HTTP requests, and the payloads that teach nothing, which are most), what a
// name costs the table in time and memory at N names, what copying the whole table costs, how
// long such copies hold up the learning thread, and how long clearing keeps its caller. CPU times
// of the measuring thread where the figure is work, wall times where it is waiting. Prints
// figures; never fails on them.

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/OptionValue.h"
#include "core/names/NameTable.h"
#include "core/names/PayloadNames.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread, in nanoseconds: figures that other work on the machine does not
// inflate as much as it does wall time.
double ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void Usage(const char* problem) {
    if (problem != nullptr)
        std::fprintf(stderr, "names-bench: %s\n", problem);
    std::fprintf(stderr, "usage: names-bench [--names N] [--runs N]\n");
    std::exit(2);
}

void Put16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutName(Bytes& out, const char* name) {
    for (const char* label = name; *label != '\0';) {
        const char* dot = std::strchr(label, '.');
        const std::size_t length = dot ? static_cast<std::size_t>(dot - label) : std::strlen(label);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), label, label + length);
        label += length + (dot ? 1 : 0);
    }
    out.push_back(0);
}

void PutRecord(Bytes& out, std::uint16_t type, const Bytes& data) {
    Put16(out, 0xC00C);  // the question's name; the chain below uses it for every owner
    Put16(out, type);
    Put16(out, 1);
    Put16(out, 0);
    Put16(out, 300);
    Put16(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

// A response as resolvers send them for a CDN's name: a CNAME, then two addresses.
Bytes DnsAnswer() {
    Bytes message = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 3, 0, 0, 0, 0};
    PutName(message, "www.example.com");
    Put16(message, 1);
    Put16(message, 1);
    Bytes target;
    PutName(target, "www.example.com");  // a CNAME to itself ends the chain at once
    PutRecord(message, 5, target);
    PutRecord(message, 1, {198, 18, 0, 1});
    PutRecord(message, 1, {198, 18, 0, 2});
    return message;
}

// A ClientHello of the usual size with the server name among a dozen extensions.
Bytes ClientHello() {
    Bytes extensions;
    for (unsigned type : {10u, 11u, 13u, 16u, 23u, 35u, 43u, 45u, 51u}) {
        Put16(extensions, type);
        Put16(extensions, 36);
        extensions.insert(extensions.end(), 36, 0);
    }
    const std::string name = "tls.example.com";
    Put16(extensions, 0);
    Put16(extensions, name.size() + 5);
    Put16(extensions, name.size() + 3);
    extensions.push_back(0);
    Put16(extensions, name.size());
    extensions.insert(extensions.end(), name.begin(), name.end());
    Bytes body = {3, 3};
    body.insert(body.end(), 32, 0xA5);
    body.push_back(32);
    body.insert(body.end(), 32, 0x5A);
    Put16(body, 32);
    body.insert(body.end(), 32, 0x13);
    body.insert(body.end(), {1, 0});
    Put16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());
    Bytes record = {22, 3, 1};
    Put16(record, body.size() + 4);
    record.insert(record.end(), {1, 0});
    Put16(record, body.size());
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Nanoseconds for one call of NamesFromPayload on `payload`.
double ParseNs(std::uint8_t protocol, std::uint16_t sourcePort, const Bytes& payload) {
    const TransportPayload datagram{protocol, IpAddress::V4({198, 18, 0, 80}), sourcePort, 443,
                                    ByteView(payload.data(), payload.size())};
    constexpr int Calls = 200000;
    std::size_t learned = 0;
    const double start = ThreadCpuNs();
    for (int i = 0; i < Calls; ++i)
        learned += NamesFromPayload(datagram).size();
    const double ns = ThreadCpuNs() - start;
    if (learned == 1)
        std::printf("(unexpected)\n");
    return ns / Calls;
}

// Address `i`: 2001:db8::/32 has room for any count (IPv4 and IPv6 keys cost the table the same).
IpAddress Address(std::uint32_t i) {
    std::uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
    std::memcpy(bytes + 12, &i, sizeof i);
    return IpAddress::V6(bytes);
}

std::string NameFor(std::uint32_t i) {
    return "host-" + std::to_string(i) + ".example.com";
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t names = 1000000;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--names") == 0)
            names =
                static_cast<std::uint32_t>(std::atol(OptionValue(argc, argv, i, Usage).c_str()));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(OptionValue(argc, argv, i, Usage).c_str()));
        else
            Usage(("unknown option " + std::string(argv[i])).c_str());
    }
    names = std::max<std::uint32_t>(names, 1000);

    const Bytes other = Text("\x17\x03\x03\x00\x40 encrypted application data ...............");
    std::printf(
        "parse_ns dns=%.0f tls=%.0f http=%.0f other_tcp=%.0f other_text_tcp=%.0f other_udp=%.0f\n",
        ParseNs(17, 53, DnsAnswer()), ParseNs(6, 50000, ClientHello()),
        ParseNs(6, 50000,
                Text("GET /index.html HTTP/1.1\r\nUser-Agent: bench/1.0\r\nAccept: */*\r\n"
                     "Host: web.example.com\r\nConnection: keep-alive\r\n\r\n")),
        ParseNs(6, 50000, other), ParseNs(6, 50000, Text(std::string(1400, 'A'))),
        ParseNs(17, 50000, DnsAnswer()));

    std::vector<std::string> nameTexts(names);
    for (std::uint32_t i = 0; i < names; ++i)
        nameTexts[i] = NameFor(i);

    std::vector<double> learnNs, snapshotMs, atCapNs, stallP99Us, stallMaxUs, clearMs;
    double bytesPerName = 0;
    for (int run = 0; run < runs; ++run) {
        const std::size_t before = mallinfo2().uordblks;
        auto table = std::make_unique<NameTable>(names);
        double cpu = ThreadCpuNs();
        for (std::uint32_t i = 0; i < names; ++i)
            table->Learn(Address(i), nameTexts[i], NameSource::Dns);
        learnNs.push_back((ThreadCpuNs() - cpu) / names);
        bytesPerName = static_cast<double>(mallinfo2().uordblks - before) / names;

        cpu = ThreadCpuNs();
        const std::size_t copied = table->Snapshot().size();
        snapshotMs.push_back((ThreadCpuNs() - cpu) / 1e6);
        if (copied != names)
            std::printf("(snapshot of %zu)\n", copied);

        // Learning beyond the capacity (each name drops the oldest) while another thread copies
        // the table over and over: the longest Learn calls show how long a reader holds it up.
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load())
                (void)table->Snapshot();
        });
        const std::uint32_t extra = std::min<std::uint32_t>(names, 200000);
        std::vector<double> callUs(extra);
        cpu = ThreadCpuNs();
        for (std::uint32_t i = 0; i < extra; ++i) {
            const Clock::time_point one = Clock::now();
            table->Learn(Address(names + i), nameTexts[i], NameSource::Tls);
            callUs[i] = std::chrono::duration<double, std::micro>(Clock::now() - one).count();
        }
        atCapNs.push_back((ThreadCpuNs() - cpu) / extra);
        done = true;
        reader.join();
        std::sort(callUs.begin(), callUs.end());
        stallP99Us.push_back(callUs[extra * 99 / 100]);
        stallMaxUs.push_back(callUs.back());

        const Clock::time_point start = Clock::now();
        table->Clear();
        clearMs.push_back(Ms(Clock::now() - start));
    }
    std::printf(
        "names=%u learn_ns=%.0f bytes_per_name=%.1f snapshot_ms=%.1f learn_at_cap_ns=%.0f "
        "learn_while_copying_p99_us=%.1f learn_while_copying_max_us=%.0f clear_ms=%.2f\n",
        names, Median(learnNs), bytesPerName, Median(snapshotMs), Median(atCapNs),
        Median(stallP99Us), Median(stallMaxUs), Median(clearMs));
    return 0;
}
