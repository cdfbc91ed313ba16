// Headless capture: the same session and worker the window uses, without a window, from an
// interface opened in this process or (--helper) through the capture helper as the window opens
// it. Prints READY once the capture is open, stops on SIGTERM or SIGINT, after --count recorded
// datagrams, after
// --seconds, or when a --read file or a --command stream ends, and then prints its figures.
// --filter EXPRESSION captures through a filter expression: in the kernel on an interface, while
// reading for a file or a command's stream. Besides its CPU it prints the minor page faults of
// the worker thread, from its start and in the steady capture after the first packets, and those
// of the thread that backs the store's memory ahead of it.

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/OptionValue.h"
#include "bench/StatsLabelsBench.h"
#include "core/adapters/AdapterTable.h"
#include "core/capture/CaptureSession.h"
#include "core/settings/CaptureLimitSettings.h"
#include "core/stats/TrafficStats.h"
#include "core/store/PacketStore.h"
#include "core/store/TPacketRecord.h"

using namespace quillon;

namespace {

// The worker's steady faults are counted once this many packets are in.
constexpr std::int32_t SteadyAfterPackets = 1000;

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
    std::string Read;     // a capture file instead of an interface
    std::string Command;  // a command writing pcap, run through /bin/sh -c
    std::string Helper;   // the capture helper that opens --interface, as the window's does
    std::string Filter;   // a filter expression, as the Filter options dialog takes it
    bool Stats = false;
    bench::LabelOptions Labels;
    CaptureLimitSettings Limits;  // --memory-gb, --keep-newest, --rotate-*
    int SequencePort = 0;         // udpflood's port whose sequence numbers are checked in memory
    IpVersions Versions = IpVersions::V4Only;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "capture-bench: %s\n"
                 "usage: capture-bench --interface NAME [--helper PATH] | --read FILE |\n"
                 "                     --command \"COMMAND\"\n"
                 "                     --mode memory|binary-full|binary-data|ascii|pcap\n"
                 "                     [--output FILE] [--memory-mb N] [--host-address ADDRESS]\n"
                 "                     [--ip-versions 4|46]\n"
                 "                     [--nodiskflush] [--count N] [--seconds S] [--stats]\n"
                 "                     [--filter EXPRESSION]\n"
                 "                     [--processes] [--conversations-csv FILE] [--no-names]\n"
                 "                     [--reverse-lookups [--resolver SERVERS]]\n"
                 "                     [--memory-gb N] [--keep-newest]\n"
                 "                     [--rotate-mb N] [--rotate-minutes N] [--rotate-files K]\n"
                 "                     [--sequence-port P]\n",
                 why);
    std::exit(2);
}

Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i, Usage); };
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
            } else if (mode == "pcap") {
                a.Mode = CaptureMode::Pcap;
            } else {
                Usage("unknown mode");
            }
        } else if (arg == "--output") {
            a.Output = value();
        } else if (arg == "--memory-mb") {
            a.MemoryMb = std::atoi(value().c_str());
        } else if (arg == "--host-address") {
            // An IPv6 address needs no setting: the host's own are read from the system.
            const std::string address = value();
            if (address.find(':') == std::string::npos) {
                a.Host = ParseAddressOctets(address);
                a.HostGiven = true;
            }
        } else if (arg == "--ip-versions") {
            const std::string versions = value();
            if (versions == "46") {
                a.Versions = IpVersions::V4AndV6;
            } else if (versions != "4") {
                Usage("--ip-versions takes 4 or 46");
            }
        } else if (arg == "--nodiskflush") {
            a.DiskFlush = false;
        } else if (arg == "--count") {
            a.Count = std::atoll(value().c_str());
        } else if (arg == "--seconds") {
            a.Seconds = std::atof(value().c_str());
        } else if (arg == "--read") {
            a.Read = value();
        } else if (arg == "--command") {
            a.Command = value();
        } else if (arg == "--helper") {
            a.Helper = value();
        } else if (arg == "--filter") {
            a.Filter = value();
        } else if (arg == "--stats") {
            a.Stats = true;
        } else if (arg == "--processes") {
            a.Labels.Processes = true;
        } else if (arg == "--conversations-csv") {
            a.Labels.CsvPath = value();
        } else if (arg == "--reverse-lookups") {
            a.Labels.ReverseLookups = true;
        } else if (arg == "--resolver") {
            a.Labels.Resolver = value();
        } else if (arg == "--no-names") {
            a.Labels.Names = false;
        } else if (arg == "--memory-gb") {
            a.Limits.UpToGb = true;
            a.Limits.MemoryGb = std::atoi(value().c_str());
        } else if (arg == "--keep-newest") {
            a.Limits.KeepNewest = true;
        } else if (arg == "--rotate-mb") {
            a.Limits.RotateMb = std::atoi(value().c_str());
        } else if (arg == "--rotate-minutes") {
            a.Limits.RotateMinutes = std::atoi(value().c_str());
        } else if (arg == "--rotate-files") {
            a.Limits.RotateFiles = std::atoi(value().c_str());
        } else if (arg == "--sequence-port") {
            a.SequencePort = std::atoi(value().c_str());
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }
    if ((!a.Interface.empty()) + (!a.Read.empty()) + (!a.Command.empty()) != 1) {
        Usage("give one of --interface, --read and --command");
    }
    if (!a.Helper.empty() && a.Interface.empty()) {
        Usage("--helper opens an --interface");
    }
    if (a.Mode != CaptureMode::Memory && a.Output.empty()) {
        Usage("the file modes need --output");
    }
    if (!a.Stats && (a.Labels.Processes || a.Labels.ReverseLookups || !a.Labels.CsvPath.empty())) {
        Usage("--processes, --reverse-lookups and --conversations-csv need --stats");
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

// This process's threads, in rising order.
std::vector<pid_t> Tasks() {
    std::vector<pid_t> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return tasks;
    }
    while (const dirent* task = readdir(dir)) {
        const long tid = std::atol(task->d_name);
        if (tid > 0) {
            tasks.push_back(static_cast<pid_t>(tid));
        }
    }
    closedir(dir);
    std::sort(tasks.begin(), tasks.end());
    return tasks;
}

std::string TaskName(pid_t tid) {
    std::string comm;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/comm"), comm);
    return comm;
}

// The threads that appeared since `before` under this thread's own name: a thread started
// meanwhile that has not named itself (the capture worker).
std::vector<pid_t> NewUnnamedTasks(const std::vector<pid_t>& before) {
    const std::string own = TaskName(static_cast<pid_t>(gettid()));
    std::vector<pid_t> found;
    for (const pid_t tid : Tasks()) {
        if (!std::binary_search(before.begin(), before.end(), tid) && TaskName(tid) == own) {
            found.push_back(tid);
        }
    }
    return found;
}

// Minor page faults so far of this process's threads `tids` (the tenth field of a thread's stat
// line; the name in the second may hold spaces, so the count starts after its parenthesis).
long long MinorFaults(const std::vector<pid_t>& tids) {
    long long faults = 0;
    for (const pid_t tid : tids) {
        std::string line;
        std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/stat"), line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        for (int n = 3; n <= 10 && fields >> field; ++n) {
        }
        faults += std::atoll(field.c_str());
    }
    return faults;
}

// This process's threads named `name`.
std::vector<pid_t> NamedTasks(const char* name) {
    std::vector<pid_t> found;
    for (const pid_t tid : Tasks()) {
        if (TaskName(tid) == name) {
            found.push_back(tid);
        }
    }
    return found;
}

// CPU time so far of this process's children (the capture helper), from the scheduler's
// nanosecond counts.
double ChildrenCpuSeconds() {
    double seconds = 0;
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (pid_t child = 0; children >> child;) {
        unsigned long long runNs = 0;
        if (std::ifstream("/proc/" + std::to_string(child) + "/schedstat") >> runNs) {
            seconds += static_cast<double>(runNs) / 1e9;
        }
    }
    return seconds;
}

// Walks the packets still in memory and prints what a reader of the store would find: packets
// whose record and bytes disagree (`torn`), time stamps that go backwards, and the sequence
// numbers udpflood put in its datagrams to `port` (first and last kept, and the breaks between).
void CheckKeptPackets(const PacketStore& store, int port) {
    long long kept = 0, torn = 0, backwards = 0, flood = 0, gaps = 0;
    long long firstSeq = -1, lastSeq = -1;
    std::int64_t lastStamp = 0;
    TPacketRecord record;
    std::vector<std::uint8_t> bytes;
    for (std::int32_t n = store.FirstPacket(); n >= 1 && n <= store.PacketCount(); ++n) {
        ++kept;
        if (!store.ReadPacket(n, record, bytes) ||
            bytes.size() != static_cast<std::size_t>(record.Length)) {
            ++torn;
            continue;
        }
        if (record.TimestampUs < lastStamp)
            ++backwards;
        lastStamp = record.TimestampUs;
        if (record.Protocol != 17 || record.DestPort != port)
            continue;
        // The IPv4 header starts the bytes, or follows an Ethernet header.
        std::size_t ip = 0;
        if (bytes.size() >= 34 && (bytes[0] >> 4) != 4 && bytes[12] == 0x08 && bytes[13] == 0x00)
            ip = 14;
        if (bytes.size() < ip + 20 || (bytes[ip] >> 4) != 4) {
            ++torn;
            continue;
        }
        const std::size_t payload = ip + (bytes[ip] & 0x0f) * 4u + 8u;
        if (bytes.size() < payload + 8) {
            ++torn;
            continue;
        }
        long long seq = 0;
        for (std::size_t b = 0; b < 8; ++b)
            seq = (seq << 8) | bytes[payload + b];
        if (flood > 0 && seq != lastSeq + 1)
            ++gaps;
        if (flood == 0)
            firstSeq = seq;
        lastSeq = seq;
        ++flood;
    }
    std::printf(
        "kept=%lld torn=%lld time_backwards=%lld flood_kept=%lld flood_seq_first=%lld "
        "flood_seq_last=%lld flood_seq_gaps=%lld\n",
        kept, torn, backwards, flood, firstSeq, lastSeq, gaps);
}

}  // namespace

namespace {

// While the main thread opens or closes the capture, where a named pipe, a stalled reader or a
// helper that does not answer can hold it, a stop signal ends the process at once (without
// figures), and so does a stop that a signal asked for and that outlasts `grace` (when given);
// the main thread takes the signals itself while the capture runs.
class ExitOnStopSignal {
  public:
    explicit ExitOnStopSignal(const sigset_t& signals,
                              std::chrono::steady_clock::duration grace = {})
        : signals_(signals),
          deadline_(std::chrono::steady_clock::now() + grace),
          graced_(grace.count() > 0),
          thread_([this] { Watch(); }) {}
    ~ExitOnStopSignal() {
        done_.store(true);
        thread_.join();
    }
    ExitOnStopSignal(const ExitOnStopSignal&) = delete;
    ExitOnStopSignal& operator=(const ExitOnStopSignal&) = delete;

  private:
    void Watch() {
        while (!done_.load()) {
            timespec wait{0, 20'000'000};
            const int signal = sigtimedwait(&signals_, nullptr, &wait);
            if (signal > 0) {
                std::fprintf(stderr, "capture-bench: stopped by signal %d\n", signal);
                std::_Exit(128 + signal);
            }
            if (graced_ && std::chrono::steady_clock::now() > deadline_) {
                std::fprintf(stderr, "capture-bench: the capture did not stop in time\n");
                std::_Exit(128 + SIGTERM);
            }
        }
    }

    sigset_t signals_;
    std::chrono::steady_clock::time_point deadline_;
    bool graced_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const Arguments args = Parse(argc, argv);

    // The worker thread inherits the blocked signals; only this thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::optional<ExitOnStopSignal> exitOnStop;
    exitOnStop.emplace(stopSignals);

    PacketStore store;
    store.SetCaptureLimits(StoreLimits(Clamped(args.Limits)));
    CaptureSession session(store, args.Stats);
    // Capture Start as the window runs it: output file, store reset, the steps, the worker.
    const auto startBegins = std::chrono::steady_clock::now();
    session.SetIpVersions(args.Versions);
    if (args.Mode != CaptureMode::Memory) {
        const auto opened =
            session.OpenOutputFile(args.Output, args.Mode, Rotation(Clamped(args.Limits)));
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
    if (!args.Helper.empty()) {
        session.SetCaptureHelper(args.Helper);
    }
    session.SetCaptureExpression(args.Filter);
    const bool opened =
        !args.Read.empty()     ? session.OpenCaptureFile(args.Read)
        : !args.Helper.empty() ? session.OpenAdapter({0, 0, 0, 0}, args.Interface).ReceivingAll
        : !args.Command.empty()
            ? session.StartCommand({"/bin/sh", "-c", args.Command})
            : session.StartLayer() && session.CreateSocket() &&
                  session.BindInterface(args.Interface) && session.SwitchToReceiveAll();
    if (!opened) {
        std::fprintf(stderr, "capture-bench: %s\n", session.LastLayerError().c_str());
        return 1;
    }
    CaptureOptions options;
    options.Mode = args.Mode;
    options.CaptureMemoryMb = args.MemoryMb;
    options.DiskFlush = args.DiskFlush;
    const Ipv4Octets host = args.HostGiven ? args.Host : FindHostAddress();

    bench::StatsLabels labels;
    if (args.Stats && !labels.Prepare(*session.Statistics(), args.Labels, !args.Interface.empty(),
                                      !args.Read.empty())) {
        return 1;
    }
    const double heapBefore = HeapInUse();
    rusage usageBefore{};
    getrusage(RUSAGE_SELF, &usageBefore);
    // The helper's share counts from here too: opening the capture (its kernel buffer above all)
    // is left out on both paths.
    const double helperBefore = ChildrenCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    session.State().Release();
    const std::vector<pid_t> tasksBefore = Tasks();
    session.StartWorker(options, host);
    // The worker's faults are counted from its start; the steady part from the moment the first
    // packets are in (the worker's stack, its source's first buffers and the store's first
    // touches come before).
    const std::vector<pid_t> worker = NewUnnamedTasks(tasksBefore);
    long long steadyFaults = -1;
    std::int32_t steadyPackets = 0;
    long long workerFaults = 0;
    std::int32_t endPackets = 0;
    std::printf("start_ms=%.1f\n", std::chrono::duration<double, std::milli>(
                                       std::chrono::steady_clock::now() - startBegins)
                                       .count());
    std::printf("READY\n");
    std::fflush(stdout);

    exitOnStop.reset();
    bool signalled = false;
    for (;;) {
        timespec wait{0, 20'000'000};
        if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) {
            signalled = true;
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
        if (store.StopRequested.load() || session.State().WriteFailed()) {
            break;  // the window's supervision would stop here too
        }
        if (session.SourceEnded()) {
            break;
        }
        // Read on every round: a worker whose source ended is gone at the end, its count with it.
        const std::int32_t packets = store.PacketCount();
        workerFaults = std::max(workerFaults, MinorFaults(worker));
        endPackets = packets;
        if (steadyFaults < 0 && packets >= SteadyAfterPackets) {
            steadyFaults = workerFaults;
            steadyPackets = packets;
        }
    }
    // A worker that is gone reads as none: its last reading and the packets by then stand.
    if (const long long now = MinorFaults(worker); now >= workerFaults) {
        workerFaults = now;
        endPackets = store.PacketCount();
    }
    const long long prepareFaults = MinorFaults(NamedTasks(RingPreparer::ThreadName));
    // A second stop signal ends a stop that hangs, and so does the first after a few seconds.
    exitOnStop.emplace(stopSignals,
                       signalled ? std::chrono::seconds(3) : std::chrono::steady_clock::duration{});
    const std::string endText = session.SourceEndText();
    // Read while the statistics' thread still runs; it ends with the worker.
    const double statsCpu = ThreadCpuSeconds(TrafficStats::ThreadName);
    // Capture Stop as the window runs it: from here until the worker is joined, its source
    // closed and the output file closed (a command's group may still have its grace to go).
    const auto stopBegins = std::chrono::steady_clock::now();
    session.State().Hold();
    session.TerminateWorker();
    session.CloseOutputFile();
    const auto stopped = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stopped - started).count();
    std::printf("stop_ms=%.1f\n",
                std::chrono::duration<double, std::milli>(stopped - stopBegins).count());
    // The helper ends in the background; its CPU is counted once it has been reaped.
    session.FinishClosing();
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    // The threads that label the conversations are not the worker's either; they go on after
    // the capture (the last conversations are still being looked up), so they are read with the
    // process's time.
    const double labelsCpu = ThreadCpuSeconds(ProcessAttribution::ThreadName) +
                             ThreadCpuSeconds(ReverseLookup::ThreadName);
    // The helper has been reaped with the worker's end: its CPU since the capture opened counts
    // too.
    rusage helperUsage{};
    getrusage(RUSAGE_CHILDREN, &helperUsage);

    const long long captured = store.PacketCount();
    std::printf(
        "captured=%lld received=%llu ipv6=%llu dropped=%llu cut=%llu skipped=%llu "
        "capture_size=%lld seconds=%.3f\n",
        captured, static_cast<unsigned long long>(session.Received()),
        static_cast<unsigned long long>(session.State().Counts().ReceivedIpv6),
        static_cast<unsigned long long>(session.Dropped()),
        static_cast<unsigned long long>(session.Cut()),
        static_cast<unsigned long long>(session.Skipped()),
        static_cast<long long>(store.CaptureSize()), seconds);

    const double helperCpu =
        args.Helper.empty() ? 0.0
                            : CpuSeconds(helperUsage.ru_utime, helperUsage.ru_stime) - helperBefore;
    const double cpu = CpuSeconds(usageAfter.ru_utime, usageAfter.ru_stime) -
                       CpuSeconds(usageBefore.ru_utime, usageBefore.ru_stime) + helperCpu;
    std::printf("cpu_seconds=%.3f cpu_per_million=%.3f", cpu,
                captured > 0 ? cpu * 1e6 / static_cast<double>(captured) : 0.0);
    if (!args.Helper.empty()) {
        std::printf(" helper_cpu_seconds=%.3f", helperCpu);
    }
    if (args.Mode == CaptureMode::Memory && captured > 0) {
        // The capture memory and the record table were reserved before the start, so a packet
        // costs its record slot and whatever the heap grew by since.
        const double perPacket = (HeapInUse() - heapBefore) / static_cast<double>(captured) +
                                 static_cast<double>(sizeof(TPacketRecord));
        std::printf(" memory_per_packet=%.1f record_size=%zu packet_bytes=%lld", perPacket,
                    sizeof(TPacketRecord), static_cast<long long>(store.CaptureMemoryUsed()));
        // Datagrams the worker found no prepared memory for, and the oldest packet kept.
        std::printf(" unprepared=%llu first_kept=%d",
                    static_cast<unsigned long long>(store.UnpreparedDrops()), store.FirstPacket());
    }
    if (session.State().WriteFailed()) {
        std::printf(" write_error=%d", session.State().LastWriteError());
    }
    std::printf("\n");
    // Page faults: the worker's from its start, its steady ones (after the first packets) per
    // thousand packets recorded meanwhile, the preparing thread's, and the whole process's.
    const long long steady = steadyFaults < 0 ? 0 : workerFaults - steadyFaults;
    const long long steadyCount = steadyFaults < 0 ? 0 : endPackets - steadyPackets;
    std::printf(
        "worker_threads=%zu worker_minor_faults=%lld worker_steady_faults=%lld "
        "steady_packets=%lld worker_steady_faults_per_1k=%.3f prepare_minor_faults=%lld "
        "process_minor_faults=%ld\n",
        worker.size(), workerFaults, steady, steadyCount,
        steadyCount > 0 ? static_cast<double>(steady) * 1000.0 / static_cast<double>(steadyCount)
                        : 0.0,
        prepareFaults, usageAfter.ru_minflt - usageBefore.ru_minflt);
    if (!endText.empty()) {
        std::printf("end: %s\n", endText.c_str());
    }
    if (args.SequencePort > 0 && args.Mode == CaptureMode::Memory) {
        CheckKeptPackets(store, args.SequencePort);
    }
    if (args.Stats && captured > 0) {
        // The worker's share: the process's CPU less the statistics' own thread (the main thread
        // only waits).
        // The conversations too, so runs over one file can be compared.
        const TrafficStats& stats = *session.Statistics();
        std::uint64_t inConversations = 0;
        for (const Conversation& row : stats.Conversations(true))
            inConversations += row.PacketsAtoB + row.PacketsBtoA;
        const std::optional<Conversation> other = stats.OtherConversations();
        if (other)
            inConversations += other->PacketsAtoB + other->PacketsBtoA;
        std::printf(
            "stats_thread_cpu_seconds=%.4f worker_cpu_per_million=%.3f lost=%llu "
            "in_conversations=%llu\n",
            statsCpu, (cpu - statsCpu - labelsCpu) * 1e6 / static_cast<double>(captured),
            static_cast<unsigned long long>(stats.Lost()),
            static_cast<unsigned long long>(inConversations));
    }
    if (args.Stats) {
        labels.Print(*session.Statistics());
        if (!labels.WriteCsv(*session.Statistics()))
            return 1;
    }
    return 0;
}
