// What finding conversations' programs costs: the producer's push into the attribution queue
// (the statistics thread's share), and the attribution thread's CPU per conversation, attributed
// (this program's own sockets on loopback, first with the process scan, then from the caches)
// and not local (traffic between two other machines). Prints figures; never fails on them.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/processes/OwnerTable.h"
#include "core/processes/ProcessAttribution.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;

IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress::V4({a, b, c, d});
}

// Conversation `i` between two machines that are not this one (198.18.0.0/15).
ConversationEnds Foreign(std::uint32_t i) {
    return ConversationEnds{
        static_cast<std::uint8_t>(i % 2 == 0 ? OwnerProtocolTcp : OwnerProtocolUdp),
        {V4(198, 18, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8)),
         static_cast<std::uint16_t>(1024 + i % 50000)},
        {V4(198, 19, 0, static_cast<std::uint8_t>(i)), 80}};
}

bool WaitForResults(const ProcessAttribution& engine, std::uint64_t results) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (engine.Counters().Results + engine.Counters().Lookup.NotLocal < results) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RaiseFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A UDP socket of this program at 127.X.Y.1 on a port of the system's choice.
int UdpSocket(const std::string& address, std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror("udp socket");
        std::exit(1);
    }
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    port = ntohs(local.sin_port);
    return fd;
}

double CpuUsPer(std::uint64_t cpuNs, std::uint64_t count) {
    return count == 0 ? 0.0 : cpuNs / 1000.0 / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t sockets = 2000;
    std::uint32_t pushes = 2000000;
    std::uint32_t rows = 1000000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sockets") == 0 && i + 1 < argc) {
            sockets = static_cast<std::uint32_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--pushes") == 0 && i + 1 < argc) {
            pushes = static_cast<std::uint32_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = static_cast<std::uint32_t>(std::atol(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: owners-bench [--sockets N] [--pushes N] [--rows N]\n");
            return 2;
        }
    }
    RaiseFileLimit();
    ProcessAttribution engine;
    engine.Start();

    // Attributed: this program's UDP sockets, each in a conversation with a machine elsewhere.
    {
        const std::string address = "127." + std::to_string(100 + getpid() % 100) + ".220.1";
        in_addr local{};
        inet_pton(AF_INET, address.c_str(), &local);
        Ipv4Octets octets;
        std::memcpy(octets.data(), &local, 4);
        std::vector<int> fds;
        std::vector<std::uint16_t> ports(sockets);
        for (std::uint32_t i = 0; i < sockets; ++i)
            fds.push_back(UdpSocket(address, ports[i]));
        const auto conversation = [&](std::uint32_t i, std::uint16_t peerPort) {
            return ConversationEnds{
                OwnerProtocolUdp, {IpAddress::V4(octets), ports[i]}, {V4(198, 18, 7, 7), peerPort}};
        };
        // First sight: the sockets are new, so the thread scans the processes' files.
        const std::uint64_t cpu0 = engine.ThreadCpuNs();
        for (std::uint32_t i = 0; i < sockets; ++i)
            engine.Push(conversation(i, 53));
        WaitForResults(engine, sockets);
        const std::uint64_t cpu1 = engine.ThreadCpuNs();
        // The same sockets with other peers: socket and process from the caches.
        for (std::uint32_t i = 0; i < sockets; ++i)
            engine.Push(conversation(i, 54));
        WaitForResults(engine, 2ull * sockets);
        const std::uint64_t cpu2 = engine.ThreadCpuNs();
        const AttributionCounters counters = engine.Counters();
        std::printf(
            "attributed=%llu of %u engine_cpu_us_per_attributed_first=%.1f "
            "engine_cpu_us_per_attributed_cached=%.1f scans=%llu scan_cpu_ms=%.2f\n",
            static_cast<unsigned long long>(counters.Lookup.ProcessEnds), 2 * sockets,
            CpuUsPer(cpu1 - cpu0, sockets), CpuUsPer(cpu2 - cpu1, sockets),
            static_cast<unsigned long long>(counters.Processes.Scans),
            counters.Processes.Scans == 0
                ? 0.0
                : counters.Processes.ScanCpuMicros / 1000.0 / counters.Processes.Scans);
        for (const int fd : fds)
            close(fd);
    }

    // The producer's push while the thread drains: conversations between other machines, which
    // the thread sets aside at once, in stretches of half a queue, each drained before the next,
    // as the statistics thread hands over new conversations in bursts.
    {
        const std::uint64_t cpu0 = engine.ThreadCpuNs();
        const std::uint64_t notLocal0 = engine.Counters().Lookup.NotLocal;
        const std::uint32_t stretch =
            static_cast<std::uint32_t>(AttributionOptions{}.QueueSlots / 2);
        Clock::duration spent{};
        std::uint32_t pushed = 0;
        while (pushed < pushes) {
            const auto start = Clock::now();
            for (std::uint32_t i = 0; i < stretch; ++i)
                engine.Push(Foreign(pushed + i));
            spent += Clock::now() - start;
            pushed += stretch;
            WaitForResults(engine, engine.Counters().Pushed);
        }
        const AttributionCounters counters = engine.Counters();
        std::printf("push_ns=%.1f pushes=%u queue_full=%llu engine_cpu_us_per_nonlocal=%.3f\n",
                    std::chrono::duration<double, std::nano>(spent).count() / pushed, pushed,
                    static_cast<unsigned long long>(counters.QueueFull),
                    CpuUsPer(engine.ThreadCpuNs() - cpu0, counters.Lookup.NotLocal - notLocal0));
    }
    engine.Stop();

    // A push into a full queue (nothing drains it).
    {
        ProcessAttribution stopped;
        for (std::uint32_t i = 0; i < AttributionOptions{}.QueueSlots; ++i)
            stopped.Push(Foreign(i));
        const auto start = Clock::now();
        const std::uint32_t fullPushes = 1000000;
        for (std::uint32_t i = 0; i < fullPushes; ++i)
            stopped.Push(Foreign(i));
        std::printf(
            "push_full_ns=%.1f\n",
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / fullPushes);
    }

    // What a result row costs in memory: IPv4 conversations, owners shared as they are.
    {
        const OwnerRef owner = ProcessOwner(1, 1, "bench", "");
        const std::size_t before = mallinfo2().uordblks;
        {
            OwnerTable table(rows);
            for (std::uint32_t i = 0; i < rows; ++i)
                table.Put(Foreign(i), ConversationOwners{owner, nullptr});
            const std::size_t after = mallinfo2().uordblks;
            std::printf("rows=%u bytes_per_result=%.1f\n", rows,
                        static_cast<double>(after - before) / rows);
        }
    }
    return 0;
}
