// quillon-capture: the one program that holds the right to capture. It opens one adapter through
// the capture layer, gives up every capability, and writes the adapter's IPv4 frames as a pcap
// stream on standard output for the window to read. Reports go to standard error, one line each
// (core/capture/HelperReport.h). It runs no shell, reads no environment, and ends on SIGTERM,
// SIGINT or SIGHUP, or when the reader of its output goes away.
#include <fcntl.h>
#include <linux/close_range.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/capture/CaptureLayer.h"
#include "core/capture/HelperArguments.h"
#include "core/capture/HelperReport.h"
#include "core/util/Privilege.h"

namespace {

using namespace quillon;

// Batches reach the window in writes of up to this size, one pipe buffer's worth.
constexpr std::size_t OutputBufferBytes = 1 << 20;
// The kernel's drop count is reported at most this often, and only when it changed.
constexpr auto DropsReportInterval = std::chrono::seconds(1);

volatile std::sig_atomic_t stopRequested = 0;
// The open capture, for waking a wait inside libpcap, which would otherwise go on waiting after a
// signal; pcap_breakloop only sets a flag and writes to an event descriptor.
std::atomic<CaptureLayer*> openLayer{nullptr};

void RequestStop(int) {
    const int savedErrno = errno;
    stopRequested = 1;
    if (CaptureLayer* layer = openLayer.load()) {
        layer->BreakLoop();
    }
    errno = savedErrno;
}

void Report(const std::string& line) {
    // One write per line, so lines from one report never interleave with anything else.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Every descriptor beyond the standard three, inherited or opened by libpcap, closes on exec.
void MarkDescriptorsCloseOnExec() {
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return;
    }
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > STDERR_FILENO && fd != own) {
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
    }
    closedir(fds);
}

void InstallSignalHandlers() {
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: a wait inside libpcap returns early and the loop sees the request.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &stop, nullptr);
    }
    // A reader that went away shows as EPIPE on the next write.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// Runs one opening step with errno cleared first, so the code reported is the step's own.
template <typename Step>
bool RunStep(HelperStep step, CaptureLayer& layer, Step run) {
    errno = 0;
    if (run()) {
        return true;
    }
    const int code = errno;
    Report(FailedReportLine(step, code, layer.LastError()));
    return false;
}

// True when the reader of standard output closed its end; waits for that up to `timeoutMs`
// (-1: without end).
bool ReaderGone(int timeoutMs) {
    pollfd output{STDOUT_FILENO, 0, 0};
    int ready = 0;
    do {
        ready = poll(&output, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

// Stops the relay once the reader is gone, also while no traffic comes and nothing is written.
void WatchReader() {
    std::thread([] {
        if (ReaderGone(-1)) {
            RequestStop(0);
        }
    }).detach();
}

// Writes the frames of `layer` to `dumper` until told to stop; the exit status.
int Relay(CaptureLayer& layer, pcap_dumper_t* dumper) {
    std::uint64_t reportedDrops = 0;
    auto nextDropsReport = std::chrono::steady_clock::now() + DropsReportInterval;
    const auto reportDrops = [&](bool always) {
        std::uint64_t dropped = 0;
        if (layer.KernelDrops(dropped) && (always || dropped != reportedDrops)) {
            Report(DropsReportLine(dropped));
            reportedDrops = dropped;
        }
    };
    int status = EXIT_SUCCESS;
    while (stopRequested == 0) {
        // -1: everything the kernel holds ready, one batch per wake-up.
        const int taken =
            layer.DispatchFrames(-1, pcap_dump, reinterpret_cast<unsigned char*>(dumper));
        if (taken == CaptureLayer::DispatchError) {
            Report(FailedReportLine(HelperStep::Capture, 0, layer.LastError()));
            status = EXIT_FAILURE;
            break;
        }
        if (taken > 0) {
            errno = 0;
            if (pcap_dump_flush(dumper) != 0) {
                if (errno != EPIPE) {
                    Report(FailedReportLine(HelperStep::Output, errno, "writing the stream"));
                    status = EXIT_FAILURE;
                }
                break;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextDropsReport) {
            reportDrops(false);
            nextDropsReport = now + DropsReportInterval;
        }
    }
    reportDrops(true);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing here needs the environment; with none, no library can be steered through it.
    clearenv();
    MarkDescriptorsCloseOnExec();
    InstallSignalHandlers();

    std::string error;
    const std::optional<HelperTarget> target = ParseHelperArguments(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
    if (!target) {
        Report(FailedReportLine(HelperStep::Arguments, EINVAL, error));
        return 2;
    }

    // Every step is taken even after one failed, and each failure is reported as its own.
    CaptureLayer layer;
    bool opened = RunStep(HelperStep::Create, layer, [&] { return layer.Create(); });
    opened &= RunStep(HelperStep::Bind, layer, [&] {
        return target->Interface.empty() ? layer.BindAddress(target->Address)
                                         : layer.BindInterface(target->Interface);
    });
    opened &= RunStep(HelperStep::ReceiveAll, layer, [&] { return layer.SwitchToReceiveAll(); });
    if (!opened) {
        return EXIT_FAILURE;
    }
    MarkDescriptorsCloseOnExec();
    if (!DropAllCapabilities() || !ForbidNewPrivileges()) {
        Report(FailedReportLine(HelperStep::DropPrivileges, errno, "could not drop capabilities"));
        return EXIT_FAILURE;
    }

    // A pipe of its largest unprivileged size holds a whole batch; failure only costs speed.
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(OutputBufferBytes));
    static std::vector<char> outputBuffer(OutputBufferBytes);
    setvbuf(stdout, outputBuffer.data(), _IOFBF, outputBuffer.size());
    pcap_t* format = pcap_open_dead(layer.LinkType(), CaptureLayer::SnapLength);
    pcap_dumper_t* dumper = format != nullptr ? pcap_dump_fopen(format, stdout) : nullptr;
    if (dumper == nullptr) {
        Report(FailedReportLine(HelperStep::Output, errno,
                                format != nullptr ? pcap_geterr(format) : "pcap_open_dead"));
        return EXIT_FAILURE;
    }
    // The stream's header goes out at once, so the reader can open the stream before traffic.
    errno = 0;
    if (pcap_dump_flush(dumper) != 0) {
        const bool readerGone = errno == EPIPE;
        if (!readerGone) {
            Report(FailedReportLine(HelperStep::Output, errno, "writing the stream header"));
        }
        return readerGone ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    Report(ReadyReportLine(layer.LinkType()));

    openLayer = &layer;
    WatchReader();
    const int status = Relay(layer, dumper);
    // Closes standard output too; what is left in the buffer goes unless the reader is gone.
    pcap_dump_close(dumper);
    pcap_close(format);
    // The capture stays open until the process ends, so a late signal or the reader's watch
    // never reaches a closed handle; the system closes it.
    std::exit(status);
}
