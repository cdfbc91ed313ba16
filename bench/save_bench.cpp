// Saver figures: a store filled with 655,352 datagrams of 64 bytes (as a full table after a flood)
// is saved in every form, with flushing to the disk and without it, and the same datagrams go
// through `tcpdump -r in.pcap -w out.pcap` followed by one fdatasync, the pace a network tool
// keeps on this disk. Files go to --dir (the current directory by default; a RAM disk makes the
// flush free and the figures meaningless).
//   build/bench/save-bench [--dir DIR] [--packets N] [--runs R] [--forms full,data,ascii,pcap]
//                          [--no-tcpdump]
// One line per run: `save form=F flush=on|off seconds=S`, then `tcpdump seconds=T`.

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/OptionValue.h"
#include "core/datagram/IpHeader.h"
#include "core/files/PacketSaver.h"
#include "core/store/PacketStore.h"
#include "core/util/AddressString.h"

using namespace quillon;

namespace {

// Defaults fill the store to its full table, the flood case the figures are about.
struct Arguments {
    std::string Dir = ".";
    std::int32_t Packets = PacketStore::TableSlots;
    int Runs = 3;
    std::string Forms = "full,data,ascii,pcap";
    bool Tcpdump = true;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "save-bench: %s\n"
                 "usage: save-bench [--dir DIR] [--packets N] [--runs R]\n"
                 "                  [--forms full,data,ascii,pcap] [--no-tcpdump]\n",
                 why);
    std::exit(2);
}

// `value` captures `i` by reference, so OptionValue works on the loop's own index.
Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i, Usage); };
        if (arg == "--dir") {
            a.Dir = value();
        } else if (arg == "--packets") {
            // atoi gives 0 for text that is not a number, and the range check below then rejects
            // it.
            a.Packets = std::atoi(value().c_str());
        } else if (arg == "--runs") {
            a.Runs = std::atoi(value().c_str());
        } else if (arg == "--forms") {
            a.Forms = value();
        } else if (arg == "--no-tcpdump") {
            a.Tcpdump = false;
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }
    // Bounds the packet count by the store's table; a larger count could not all be recorded by
    // Fill.
    if (a.Packets < 1 || a.Packets > PacketStore::TableSlots || a.Runs < 1) {
        Usage("--packets must be 1..655352 and --runs at least 1");
    }
    return a;
}

// A 64-byte UDP datagram between two test addresses: 8 bytes of header and 36 of data, the ports
// and the first data bytes varying with `n`.
std::vector<std::uint8_t> Datagram(std::uint32_t n) {
    std::vector<std::uint8_t> bytes(64, 0);
    bytes[0] = 0x45;
    bytes[3] = 64;
    bytes[8] = 64;
    bytes[9] = ProtocolUdp;
    const std::uint8_t addresses[] = {198, 18, 0, 1, 198, 18, 0, 2};
    std::copy(std::begin(addresses), std::end(addresses), bytes.begin() + 12);
    bytes[20] = static_cast<std::uint8_t>(n >> 8);
    bytes[21] = static_cast<std::uint8_t>(n);
    bytes[23] = 53;
    bytes[25] = 44;
    // Data bytes 28..63 hold n + i truncated to a byte, so neighbouring datagrams differ in
    // content as well as in port.
    for (std::size_t i = 28; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(n + i);
    }
    return bytes;
}

// Stops at the first datagram the store refuses and returns false, leaving the store partly
// filled. Every datagram gets the same time value.
bool Fill(PacketStore& store, std::int32_t count) {
    const Ipv4Octets host{198, 18, 0, 1};
    for (std::int32_t i = 0; i < count; ++i) {
        const auto bytes = Datagram(static_cast<std::uint32_t>(i));
        const ByteView view(bytes.data(), bytes.size());
        const IpHeader header = DecodeIpHeader(view, host);
        if (!store.RecordMemoryPacket(view, header, DecodePorts(view, header.HeaderLength),
                                      AddressText(header.Source), AddressText(header.Destination),
                                      45000.5)) {
            return false;
        }
    }
    return true;
}

// The same datagrams as a pcap file of raw IPv4, written by libpcap.
bool WritePcap(const std::string& path, std::int32_t count) {
    pcap_t* dead = pcap_open_dead(DLT_IPV4, 65535);
    if (dead == nullptr) {
        return false;
    }
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    // The dead handle is closed on this path too, so a failed open releases it.
    if (dumper == nullptr) {
        pcap_close(dead);
        return false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const auto bytes = Datagram(static_cast<std::uint32_t>(i));
        pcap_pkthdr header{};
        header.ts.tv_sec = 1700000000 + i / 1000;
        header.ts.tv_usec = (i % 1000) * 1000;
        header.caplen = header.len = static_cast<bpf_u_int32>(bytes.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for `tcpdump -r in -w out` and an fdatasync of `out`; negative when either failed.
double TimeTcpdump(const std::string& in, const std::string& out) {
    // Removing the old output first means a tcpdump that writes nothing cannot pass off a stale
    // file to the open below. Timing starts before fork, so process start-up counts.
    unlink(out.c_str());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    // In the child, stderr goes to /dev/null to keep tcpdump's messages off the figures.
    // _exit(127) ends a failed exec without flushing stdio buffers copied from the parent.
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        execlp("tcpdump", "tcpdump", "-r", in.c_str(), "-w", out.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // A failed wait, a signal, or any nonzero exit all count as failure.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    // tcpdump wrote the file in another process, so it is reopened here to flush its data; the
    // timing includes that flush, as for the saver's flush=on runs.
    const int fd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const bool synced = fdatasync(fd) == 0;
    close(fd);
    return synced ? SecondsSince(start) : -1;
}

// Maps the names accepted by --forms to saver forms; the main loop runs the forms in this order.
struct FormName {
    const char* Name;
    SaveForm Form;
};
constexpr FormName Forms[] = {{"full", SaveForm::BinaryFull},
                              {"data", SaveForm::BinaryDataOnly},
                              {"ascii", SaveForm::Ascii},
                              {"pcap", SaveForm::Pcap}};

}  // namespace

int main(int argc, char** argv) {
    const Arguments args = Parse(argc, argv);
    PacketStore store;
    if (!store.ResetCaptureStore(64) || !Fill(store, args.Packets)) {
        std::fprintf(stderr, "save-bench: cannot fill the store\n");
        return 1;
    }
    // Packet numbers 1 through Packets, so each save covers every stored datagram.
    std::vector<std::int32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(args.Packets));
    for (std::int32_t n = 1; n <= args.Packets; ++n) {
        numbers.push_back(n);
    }
    std::printf("packets=%d bytes=%lld dir=%s\n", args.Packets,
                static_cast<long long>(store.CaptureSize()), args.Dir.c_str());
    // Flushed at once so each figure appears as soon as it is known, even when output goes to a
    // pipe.
    std::fflush(stdout);

    const std::string saved = args.Dir + "/save-bench.out";
    for (const FormName& form : Forms) {
        // Wrapping both sides in commas matches whole names only: ",full,data," contains ",data,"
        // but not ",dat,".
        if (("," + args.Forms + ",").find(std::string(",") + form.Name + ",") ==
            std::string::npos) {
            continue;
        }
        // Each form runs with flushing first, then without. Every run overwrites the same file.
        for (const bool flush : {true, false}) {
            for (int run = 0; run < args.Runs; ++run) {
                const auto start = std::chrono::steady_clock::now();
                const SaveOutcome outcome = SavePackets(store, numbers, form.Form, saved, flush);
                const double seconds = SecondsSince(start);
                // Any failed save ends the program with status 1 and the saver's errno text.
                if (outcome.Result != SaveOutcome::Status::Saved) {
                    std::fprintf(stderr, "save-bench: saving failed: %s\n",
                                 std::strerror(outcome.Error));
                    return 1;
                }
                std::printf("save form=%s flush=%s seconds=%.3f\n", form.Name, flush ? "on" : "off",
                            seconds);
                std::fflush(stdout);
            }
        }
    }
    // The file of the last run is removed before the tcpdump comparison.
    unlink(saved.c_str());

    if (args.Tcpdump) {
        const std::string in = args.Dir + "/save-bench-in.pcap";
        const std::string out = args.Dir + "/save-bench-out.pcap";
        // The input file is written outside the timed part, so only tcpdump's copy and the
        // fdatasync are measured.
        if (!WritePcap(in, args.Packets)) {
            std::fprintf(stderr, "save-bench: cannot write %s\n", in.c_str());
            return 1;
        }
        for (int run = 0; run < args.Runs; ++run) {
            const double seconds = TimeTcpdump(in, out);
            if (seconds < 0) {
                std::fprintf(stderr, "save-bench: tcpdump -r -w failed\n");
                return 1;
            }
            std::printf("tcpdump seconds=%.3f\n", seconds);
            std::fflush(stdout);
        }
        // Both files are removed only after every run has succeeded; an early return leaves them
        // in --dir.
        unlink(in.c_str());
        unlink(out.c_str());
    }
    return 0;
}
