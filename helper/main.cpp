// quillon-capture: the one program that holds the right to capture. It opens one adapter through
// the capture layer, gives up every capability, and hands the adapter's IPv4 (and, when asked,
// IPv6) frames over: with
// --ring through the frame ring in the sealed shared area the window gave it, otherwise as a pcap
// stream on standard output. Reports go to standard error, one line each
// (core/sources/HelperReport.h). It runs no shell, reads no environment, and ends on SIGTERM,
// SIGINT or SIGHUP, when its lifeline closes (standard input with --ring: the window went away),
// or when the reader of its stream goes away.
#include <fcntl.h>
#include <linux/close_range.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/sources/CaptureLayer.h"
#include "core/sources/FrameRing.h"
#include "core/sources/FrameRingWriter.h"
#include "core/sources/HelperArguments.h"
#include "core/sources/HelperReport.h"
#include "core/sources/SharedArea.h"
#include "core/sources/WakeEvent.h"
#include "core/util/Privilege.h"

namespace {

using namespace quillon;

// Stream batches reach the reader in writes of up to this size, one pipe buffer's worth.
constexpr std::size_t OutputBufferBytes = 1 << 20;
// The kernel's drop count is reported at most this often, and only when it changed.
constexpr auto DropsReportInterval = std::chrono::seconds(1);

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

// The stop signals arrive on a descriptor polled beside the capture, so a stop never waits for
// traffic and nothing runs inside a signal handler. -1 when there is none.
int StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stops, signal);
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    // A reader that went away shows as EPIPE on the next write.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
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

// What ends the relay besides a failure: a stop signal, or the other side going away.
class Watch {
  public:
    // `other`: the descriptor whose end means the other side is gone, polled for `events`.
    Watch(int signals, int other, short events)
        : signals_(signals), other_(other), events_(events) {}

    // Waits up to `timeoutMs` (-1: without end) until `readyFd` polls readable or one of the
    // ends comes; true once the relay is to end.
    bool Wait(int readyFd, int timeoutMs) {
        pollfd fds[3] = {{signals_, POLLIN, 0}, {other_, events_, 0}, {readyFd, POLLIN, 0}};
        int ready = 0;
        while ((ready = poll(fds, 3, timeoutMs)) < 0 && errno == EINTR) {
        }
        if (ready < 0) {
            return Stop();
        }
        if (fds[0].revents != 0) {
            return Stop();
        }
        if (fds[1].revents != 0 && OtherGone(fds[1].revents)) {
            return Stop();
        }
        return stopped_;
    }
    bool Stop() { return stopped_ = true; }
    bool Stopped() const { return stopped_; }

  private:
    // A lifeline read to its end (or reading on it failing), or an error or hang-up, ends the
    // relay; bytes someone wrote into the lifeline are only taken.
    bool OtherGone(short revents) {
        if ((revents & POLLIN) != 0) {
            char bytes[64];
            const ssize_t n = read(other_, bytes, sizeof bytes);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }

    int signals_;
    int other_;
    short events_;
    bool stopped_ = false;
};

// Reports the kernel's drop count once a second when it changed, and at the end always.
class DropsReports {
  public:
    explicit DropsReports(CaptureLayer& layer) : layer_(layer) {}
    // Milliseconds until the next report is due.
    int DueInMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            next_ - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
    }
    void Tick(bool always = false) {
        const auto now = std::chrono::steady_clock::now();
        if (!always && now < next_) {
            return;
        }
        next_ = now + DropsReportInterval;
        std::uint64_t dropped = 0;
        if (layer_.KernelDrops(dropped) && (always || dropped != reported_)) {
            Report(DropsReportLine(dropped));
            reported_ = dropped;
        }
    }

  private:
    CaptureLayer& layer_;
    std::uint64_t reported_ = 0;
    std::chrono::steady_clock::time_point next_ =
        std::chrono::steady_clock::now() + DropsReportInterval;
};

// Puts each datagram into the ring; a full ring is published and waited on, so the kernel's
// buffer holds what comes meanwhile (and counts what it must drop).
class RingSink : public FrameSink {
  public:
    RingSink(FrameRingWriter& writer, const WakeEvent& room, Watch& watch, CaptureLayer& layer)
        : writer_(writer), room_(room), watch_(watch), layer_(layer) {}

    void TakeFrame(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) override {
        while (!watch_.Stopped()) {
            const FrameRingWriter::Appended appended =
                writer_.Append(datagram, wireBytes, timestampUs);
            if (appended == FrameRingWriter::Appended::Yes) {
                return;
            }
            if (appended == FrameRingWriter::Appended::Broken) {
                break;
            }
            writer_.Publish();
            if (writer_.MustWaitForRoom(datagram.size())) {
                // The room event, a stop signal or the lifeline: whichever comes first.
                watch_.Wait(room_.Fd(), -1);
                room_.Clear();
            }
        }
        // Stopping, or the window broke the ring: the rest of the batch is not taken.
        layer_.Interrupt();
    }

  private:
    FrameRingWriter& writer_;
    const WakeEvent& room_;
    Watch& watch_;
    CaptureLayer& layer_;
};

// Hands the frames of `layer` over through the ring until told to stop; the exit status.
int RelayToRing(CaptureLayer& layer, int signals) {
    std::string error;
    const std::unique_ptr<SharedArea> area =
        SharedArea::Adopt(HelperRingAreaFd, FrameRingBlockBytes(HelperRingBytes), error);
    if (!area) {
        Report(FailedReportLine(HelperStep::Output, EINVAL, error));
        return EXIT_FAILURE;
    }
    for (const int fd : {HelperFramesEventFd, HelperRoomEventFd}) {
        if (!WakeEvent::IsEventDescriptor(fd)) {
            Report(FailedReportLine(
                HelperStep::Output, EINVAL,
                "descriptor " + std::to_string(fd) + " is not the event descriptor of the ring"));
            return EXIT_FAILURE;
        }
    }
    const WakeEvent framesCame(HelperFramesEventFd);
    const WakeEvent roomCame(HelperRoomEventFd);
    FrameRingWriter writer(area->Data(), area->Size(), &framesCame);
    if (!layer.SetNonBlocking()) {
        Report(FailedReportLine(HelperStep::Capture, 0, layer.LastError()));
        return EXIT_FAILURE;
    }
    Watch watch(signals, STDIN_FILENO, POLLIN);
    RingSink sink(writer, roomCame, watch, layer);
    DropsReports drops(layer);
    Report(ReadyReportLine(layer.LinkType()));

    int status = EXIT_SUCCESS;
    bool busy = false;
    while (!watch.Wait(layer.SelectableFd(), busy ? 0 : drops.DueInMs())) {
        // -1: everything the kernel holds ready, one batch per wake-up.
        const PacketSource::Drained drained = layer.Drain(sink, -1);
        if (drained.Ended) {
            Report(FailedReportLine(HelperStep::Capture, layer.LastErrorCode(), layer.LastError()));
            status = EXIT_FAILURE;
            break;
        }
        writer.Publish();
        if (writer.Broken()) {
            Report(FailedReportLine(HelperStep::Output, EPROTO, writer.Fault()));
            status = EXIT_FAILURE;
            break;
        }
        busy = drained.Frames > 0;
        drops.Tick();
    }
    drops.Tick(true);
    return status;
}

// Writes the frames of `layer` as a pcap stream to standard output until told to stop or the
// reader goes away; the exit status.
int RelayToStream(CaptureLayer& layer, int signals) {
    // A pipe of its largest unprivileged size holds a whole batch; failure only costs speed.
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(OutputBufferBytes));
    std::vector<char> outputBuffer(OutputBufferBytes);
    setvbuf(stdout, outputBuffer.data(), _IOFBF, outputBuffer.size());
    pcap_t* format = pcap_open_dead(layer.LinkType(), layer.Snap());
    pcap_dumper_t* dumper = format != nullptr ? pcap_dump_fopen(format, stdout) : nullptr;
    if (dumper == nullptr) {
        Report(FailedReportLine(HelperStep::Output, errno,
                                format != nullptr ? pcap_geterr(format) : "pcap_open_dead"));
        if (format != nullptr) {
            pcap_close(format);
        }
        return EXIT_FAILURE;
    }
    int status = EXIT_SUCCESS;
    // The stream's header goes out at once, so the reader can open the stream before traffic.
    errno = 0;
    if (pcap_dump_flush(dumper) != 0) {
        if (errno != EPIPE) {
            Report(FailedReportLine(HelperStep::Output, errno, "writing the stream header"));
            status = EXIT_FAILURE;
        }
    } else if (!layer.SetNonBlocking()) {
        Report(FailedReportLine(HelperStep::Capture, 0, layer.LastError()));
        status = EXIT_FAILURE;
    } else {
        Report(ReadyReportLine(layer.LinkType()));
        // Standard output shows an error once its reader has closed the pipe.
        Watch watch(signals, STDOUT_FILENO, 0);
        DropsReports drops(layer);
        bool busy = false;
        while (!watch.Wait(layer.SelectableFd(), busy ? 0 : drops.DueInMs())) {
            const int taken =
                layer.DispatchFrames(-1, pcap_dump, reinterpret_cast<unsigned char*>(dumper));
            if (taken < 0) {
                Report(FailedReportLine(HelperStep::Capture, layer.LastErrorCode(),
                                        layer.LastError()));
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
            busy = taken > 0;
            drops.Tick();
        }
        drops.Tick(true);
    }
    // Closes standard output too; what is left in the buffer goes unless the reader is gone.
    pcap_dump_close(dumper);
    pcap_close(format);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing here needs the environment; with none, no library can be steered through it.
    clearenv();
    MarkDescriptorsCloseOnExec();
    const int signals = StopSignals();

    std::string error;
    const std::optional<HelperTarget> target = ParseHelperArguments(
        std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
    if (!target) {
        Report(FailedReportLine(HelperStep::Arguments, EINVAL, error));
        return 2;
    }
    if (signals < 0) {
        Report(FailedReportLine(HelperStep::Arguments, errno, "no descriptor for stop signals"));
        return EXIT_FAILURE;
    }

    // Every step is taken even after one failed, and each failure is reported as its own.
    CaptureLayer layer;
    layer.SetIpVersions(target->Versions);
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
    // Only now, with nothing left to lose, is anything the starter handed over looked at. The
    // expression may look names up; the filter is locked, so nothing here can loosen it later.
    if (!layer.ApplyFilterExpression(target->Filter, true)) {
        Report(FailedReportLine(HelperStep::Filter, layer.LastErrorCode(), layer.LastError()));
        return EXIT_FAILURE;
    }
    return target->Ring ? RelayToRing(layer, signals) : RelayToStream(layer, signals);
}
