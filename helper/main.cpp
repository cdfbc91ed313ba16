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
#include "core/sources/HelperLimit.h"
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
        if ((fds[1].revents & ~POLLOUT) != 0 && OtherGone(fds[1].revents)) {
            return Stop();
        }
        return stopped_;
    }
    bool Stop() { return stopped_ = true; }
    // Changes what the other side's descriptor is polled for.
    void SetEvents(short events) { events_ = events; }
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

// The pcap stream on standard output, written without ever blocking: a reader that stalls
// holds up neither the stop signals nor the lifeline of the capture. Records wait in a buffer of
// the stream's own; while it is full nothing more is taken from the kernel, whose buffer then
// holds (and counts as dropped) what comes.
class StreamOutput {
  public:
    // Bytes waiting beyond which no frame is taken until the reader caught up.
    static constexpr std::size_t FullBytes = OutputBufferBytes;
    // Frames taken at a time, so the buffer outgrows FullBytes by one such batch at most.
    static constexpr int FramesPerTake = 512;

    // Puts standard output into non-blocking mode and queues the stream's header.
    bool Start(int linkType, int snap) {
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (flags < 0 || fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
            return false;
        }
        // A pipe of its largest unprivileged size holds a whole batch; failure only costs speed.
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(OutputBufferBytes));
        pending_.reserve(2 * FullBytes);
        // The file header of pcap with microsecond time stamps, in this machine's byte order.
        const std::uint32_t header[6] = {0xa1b2c3d4u,
                                         2u | 4u << 16,
                                         0,
                                         0,
                                         static_cast<std::uint32_t>(snap),
                                         static_cast<std::uint32_t>(linkType)};
        Append(header, sizeof header);
        return true;
    }

    // A pcap_handler that queues one record.
    static void Take(unsigned char* self, const pcap_pkthdr* header, const unsigned char* frame) {
        auto& output = *reinterpret_cast<StreamOutput*>(self);
        const std::uint32_t record[4] = {static_cast<std::uint32_t>(header->ts.tv_sec),
                                         static_cast<std::uint32_t>(header->ts.tv_usec),
                                         header->caplen, header->len};
        output.Append(record, sizeof record);
        output.Append(frame, header->caplen);
    }

    bool Full() const { return pending_.size() - sent_ >= FullBytes; }
    bool Waiting() const { return sent_ < pending_.size(); }

    // Writes what the reader takes now. 0, EPIPE once the reader is gone, or another errno.
    int Send() {
        while (sent_ < pending_.size()) {
            const ssize_t n =
                write(STDOUT_FILENO, pending_.data() + sent_, pending_.size() - sent_);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n < 0) {
                return errno;
            }
            sent_ += static_cast<std::size_t>(n);
        }
        if (sent_ == pending_.size()) {
            pending_.clear();
            sent_ = 0;
        } else if (sent_ >= FullBytes) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent_));
            sent_ = 0;
        }
        return 0;
    }

  private:
    void Append(const void* bytes, std::size_t size) {
        const auto* begin = static_cast<const char*>(bytes);
        pending_.insert(pending_.end(), begin, begin + size);
    }

    std::vector<char> pending_;
    std::size_t sent_ = 0;
};

// Writes the frames of `layer` as a pcap stream to standard output until told to stop or the
// reader goes away; the exit status.
int RelayToStream(CaptureLayer& layer, int signals) {
    StreamOutput output;
    if (!output.Start(layer.LinkType(), layer.Snap())) {
        Report(FailedReportLine(HelperStep::Output, errno, "making standard output non-blocking"));
        return EXIT_FAILURE;
    }
    // The stream's header goes out at once, so the reader can open the stream before traffic.
    int error = output.Send();
    if (error == EPIPE) {
        return EXIT_SUCCESS;
    }
    if (error != 0) {
        Report(FailedReportLine(HelperStep::Output, error, "writing the stream header"));
        return EXIT_FAILURE;
    }
    if (!layer.SetNonBlocking()) {
        Report(FailedReportLine(HelperStep::Capture, 0, layer.LastError()));
        return EXIT_FAILURE;
    }
    Report(ReadyReportLine(layer.LinkType()));
    // Standard output shows an error once its reader has closed the pipe, and polls writable
    // once a stalled reader takes bytes again.
    Watch watch(signals, STDOUT_FILENO, 0);
    DropsReports drops(layer);
    int status = EXIT_SUCCESS;
    bool busy = false;
    for (;;) {
        watch.SetEvents(output.Waiting() ? POLLOUT : 0);
        // While the buffer is full only the reader, the signals and the drops report are waited
        // for; the frames stay in the kernel's buffer.
        const int frames = output.Full() ? -1 : layer.SelectableFd();
        if (watch.Wait(frames, busy && frames >= 0 ? 0 : drops.DueInMs())) {
            break;
        }
        int taken = 0;
        if (!output.Full()) {
            taken = layer.DispatchFrames(StreamOutput::FramesPerTake, StreamOutput::Take,
                                         reinterpret_cast<unsigned char*>(&output));
            if (taken < 0) {
                Report(FailedReportLine(HelperStep::Capture, layer.LastErrorCode(),
                                        layer.LastError()));
                status = EXIT_FAILURE;
                break;
            }
        }
        error = output.Send();
        if (error != 0) {
            if (error != EPIPE) {
                Report(FailedReportLine(HelperStep::Output, error, "writing the stream"));
                status = EXIT_FAILURE;
            }
            break;
        }
        busy = taken > 0;
        drops.Tick();
    }
    drops.Tick(true);
    // What the reader takes at once still goes; a stalled reader is not waited for.
    output.Send();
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

    // The user's running helpers are counted first: a start beyond the limit opens nothing, so
    // it pins no kernel memory. This process counts as one of them until it ends.
    std::string limitError;
    if (!WithinHelperLimit("/proc", getuid(), ReadMaxHelpersPerUser(CaptureConfigurationPath()),
                           limitError)) {
        Report(FailedReportLine(HelperStep::Limit, 0, limitError));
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
    // A long expression takes seconds to compile: the window waits for it once told.
    if (!target->Filter.empty()) {
        Report(WorkingReportLine(HelperStep::Filter));
    }
    if (!layer.ApplyFilterExpression(target->Filter, true)) {
        Report(FailedReportLine(HelperStep::Filter, layer.LastErrorCode(), layer.LastError()));
        return EXIT_FAILURE;
    }
    return target->Ring ? RelayToRing(layer, signals) : RelayToStream(layer, signals);
}
