// Headless capture: the same session and worker the window uses, without a window. Prints READY
// once the capture is open, stops on SIGTERM or SIGINT, after --count recorded datagrams or after
// --seconds, and then prints its figures.

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/adapters/AdapterTable.h"
#include "core/capture/CaptureSession.h"
#include "core/stats/TrafficStats.h"
#include "core/store/PacketStore.h"
#include "core/store/TPacketRecord.h"

using namespace quillon;

namespace {

struct Arguments {
    std::string Interface;
    CaptureMode Mode = CaptureMode::Memory;
    std::string Output;
    int MemoryMb = DefaultCaptureMemoryMb;
    bool HostGiven = false;
    Ipv4Octets Host{};
    bool DiskFlush = true;
    long long Count = 0;
    double Seconds = 0;
    bool Stats = false;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(
        stderr,
        "capture-bench: %s\n"
        "usage: capture-bench --interface NAME --mode memory|binary-full|binary-data|ascii\n"
        "                     [--output FILE] [--memory-mb N] [--host-address A.B.C.D]\n"
        "                     [--nodiskflush] [--count N] [--seconds S] [--stats]\n",
        why);
    std::exit(2);
}

Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage(("missing value after " + arg).c_str());
            }
            return argv[++i];
        };
        if (arg == "--interface") {
            a.Interface = value();
        } else if (arg == "--mode") {
            const std::string mode = value();
            if (mode == "memory") {
                a.Mode = CaptureMode::Memory;
            } else if (mode == "binary-full") {
                a.Mode = CaptureMode::BinaryFull;
            } else if (mode == "binary-data") {
                a.Mode = CaptureMode::BinaryDataOnly;
            } else if (mode == "ascii") {
                a.Mode = CaptureMode::Ascii;
            } else {
                Usage("unknown mode");
            }
        } else if (arg == "--output") {
            a.Output = value();
        } else if (arg == "--memory-mb") {
            a.MemoryMb = std::atoi(value().c_str());
        } else if (arg == "--host-address") {
            a.Host = ParseAddressOctets(value());
            a.HostGiven = true;
        } else if (arg == "--nodiskflush") {
            a.DiskFlush = false;
        } else if (arg == "--count") {
            a.Count = std::atoll(value().c_str());
        } else if (arg == "--seconds") {
            a.Seconds = std::atof(value().c_str());
        } else if (arg == "--stats") {
            a.Stats = true;
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }
    if (a.Interface.empty()) {
        Usage("--interface is required");
    }
    if (a.Mode != CaptureMode::Memory && a.Output.empty()) {
        Usage("the file modes need --output");
    }
    return a;
}

double CpuSeconds(const timeval& user, const timeval& system) {
    return static_cast<double>(user.tv_sec + system.tv_sec) +
           static_cast<double>(user.tv_usec + system.tv_usec) / 1e6;
}

// Bytes the heap has handed out, small blocks and mapped ones alike.
double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// CPU time of this process's thread named `name`, 0 when there is none: the scheduler's
// nanosecond count, as the tick-based counts are too coarse for a short run.
double ThreadCpuSeconds(const char* name) {
    double seconds = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* task = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string comm;
        if (!std::getline(std::ifstream(dir + "/comm"), comm) || comm != name) {
            continue;
        }
        unsigned long long runNs = 0;
        if (std::ifstream(dir + "/schedstat") >> runNs) {
            seconds += static_cast<double>(runNs) / 1e9;
        }
    }
    closedir(tasks);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments args = Parse(argc, argv);

    // The worker thread inherits the blocked signals; only this thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    PacketStore store;
    CaptureSession session(store, args.Stats);
    if (args.Mode != CaptureMode::Memory) {
        const auto opened = session.OpenOutputFile(args.Output, args.Mode);
        if (opened != CaptureSession::OpenResult::Opened) {
            std::fprintf(stderr, "capture-bench: cannot %s %s: %s\n",
                         opened == CaptureSession::OpenResult::DeleteFailed ? "delete" : "create",
                         args.Output.c_str(), std::strerror(session.LastOpenError()));
            return 1;
        }
    }
    if (!session.ResetCaptureStore(args.MemoryMb)) {
        std::fprintf(stderr, "capture-bench: no room for %d MiB of capture memory\n",
                     args.MemoryMb);
        return 1;
    }
    if (!session.StartLayer() || !session.CreateSocket() ||
        !session.BindInterface(args.Interface) || !session.SwitchToReceiveAll()) {
        std::fprintf(stderr, "capture-bench: %s\n", session.LastLayerError().c_str());
        return 1;
    }
    CaptureOptions options;
    options.Mode = args.Mode;
    options.CaptureMemoryMb = args.MemoryMb;
    options.DiskFlush = args.DiskFlush;
    const Ipv4Octets host = args.HostGiven ? args.Host : FindHostAddress();

    const double heapBefore = HeapInUse();
    rusage usageBefore{};
    getrusage(RUSAGE_SELF, &usageBefore);
    const auto started = std::chrono::steady_clock::now();
    session.CaptureHold.store(false);
    session.StartWorker(options, host);
    std::printf("READY\n");
    std::fflush(stdout);

    for (;;) {
        timespec wait{0, 20'000'000};
        if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) {
            break;
        }
        if (args.Count > 0 && store.PacketCount() >= args.Count) {
            break;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (args.Seconds > 0 && elapsed >= args.Seconds) {
            break;
        }
        if (store.StopRequested.load() || session.WriteError.load()) {
            break;  // the window's supervision would stop here too
        }
    }
    session.CaptureHold.store(true);
    // Read while the statistics' thread still runs; it ends with the worker.
    const double statsCpu = ThreadCpuSeconds(TrafficStats::ThreadName);
    session.TerminateWorker();
    session.CloseOutputFile();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);

    const long long captured = store.PacketCount();
    std::printf("captured=%lld received=%llu dropped=%llu capture_size=%lld seconds=%.3f\n",
                captured, static_cast<unsigned long long>(session.Received()),
                static_cast<unsigned long long>(session.Dropped()),
                static_cast<long long>(store.CaptureSize()), seconds);

    const double cpu = CpuSeconds(usageAfter.ru_utime, usageAfter.ru_stime) -
                       CpuSeconds(usageBefore.ru_utime, usageBefore.ru_stime);
    std::printf("cpu_seconds=%.3f cpu_per_million=%.3f", cpu,
                captured > 0 ? cpu * 1e6 / static_cast<double>(captured) : 0.0);
    if (args.Mode == CaptureMode::Memory && captured > 0) {
        // The capture memory was reserved before the start, so the heap's growth since is what
        // the records of the packets cost.
        const double perPacket = (HeapInUse() - heapBefore) / static_cast<double>(captured);
        std::printf(" memory_per_packet=%.1f record_size=%zu packet_bytes=%lld", perPacket,
                    sizeof(TPacketRecord), static_cast<long long>(store.CaptureMemoryUsed()));
    }
    if (session.WriteError.load()) {
        std::printf(" write_error=%d", session.LastWriteError.load());
    }
    std::printf("\n");
    if (args.Stats && captured > 0) {
        // The worker's share: the process's CPU less the statistics' own thread (the main thread
        // only waits).
        std::printf("stats_thread_cpu_seconds=%.4f worker_cpu_per_million=%.3f lost=%llu\n",
                    statsCpu, (cpu - statsCpu) * 1e6 / static_cast<double>(captured),
                    static_cast<unsigned long long>(session.Statistics()->Lost()));
    }
    return 0;
}
