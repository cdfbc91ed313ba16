#include "core/sources/CommandSource.h"

#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/sources/FrameRingDrain.h"
#include "core/sources/FrameRingReader.h"
#include "core/sources/FrameRingWriter.h"
#include "core/sources/PcapReader.h"
#include "core/sources/SharedArea.h"
#include "core/util/Format.h"

namespace quillon {

namespace {

// How long a command whose output ended has to exit before it is ended.
constexpr std::chrono::milliseconds ExitWait{1000};
// How long a signalled command has to go before the next, harder signal.
constexpr std::chrono::milliseconds SignalWait{1000};
constexpr std::size_t StreamBufferBytes = 256 * 1024;

// Told when a command run on this machine failed before its first frame: most often it lacked
// the right to capture.
constexpr const char* LocalCommandHint =
    "To capture this machine's adapters, choose one in the adapter list and press Capture "
    "Start: Quillon captures them through its capture helper. A capture command run here needs "
    "the right to capture itself, for example through sudo -n.";

// Polls until one of `fds` is readable or `timeoutMs` passed (-1: without end).
void WaitForAny(pollfd* fds, nfds_t count, int timeoutMs) {
    while (poll(fds, count, timeoutMs) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::unique_ptr<CommandSource> CommandSource::Start(const std::vector<std::string>& argv,
                                                    std::string& error, IpVersions versions,
                                                    const std::string& filterExpression) {
    std::unique_ptr<CommandSource> source(new CommandSource);
    source->versions_ = versions;
    source->filterExpression_ = filterExpression;
    if (!source->framesCame_.Valid() || !source->roomCame_.Valid() ||
        !source->interruptEvent_.Valid()) {
        error =
            "No event descriptor for the command's stream: " + std::string(std::strerror(errno));
        return nullptr;
    }
    source->area_ = SharedArea::Create(FrameRingBlockBytes(RingBytes), error);
    if (!source->area_) {
        return nullptr;
    }
    new (source->area_->Data()) FrameRingControl;
    source->writer_ = std::make_unique<FrameRingWriter>(
        source->area_->Data(), source->area_->Size(), &source->framesCame_);
    source->reader_ = std::make_unique<FrameRingReader>(source->area_->Data(),
                                                        source->area_->Size(), &source->roomCame_);
    source->runsHere_ = RunsOnThisMachine(argv);
    CommandSetup setup;
    setup.WorkingDirectory = ProgramDir();
    int errorCode = 0;
    source->process_ = CommandProcess::Start(argv, error, errorCode, {}, setup);
    if (!source->process_) {
        return nullptr;
    }
    CommandSource* self = source.get();
    source->thread_ = std::thread([self] { self->ReadStream(); });
    return source;
}

bool CommandSource::RunsOnThisMachine(const std::vector<std::string>& argv) {
    for (const std::string& arg : argv) {
        // Words of a shell's command line end at blanks and at its operators.
        std::size_t start = 0;
        while (start <= arg.size()) {
            std::size_t end = arg.find_first_of(" \t\n;|&()`'\"", start);
            if (end == std::string::npos) {
                end = arg.size();
            }
            const std::string_view word(arg.data() + start, end - start);
            const std::size_t slash = word.rfind('/');
            if (word.substr(slash == std::string_view::npos ? 0 : slash + 1) == "ssh") {
                return false;
            }
            start = end + 1;
        }
    }
    return true;
}

CommandSource::~CommandSource() {
    Close();
    // The command's own end is waited for with the process.
    process_.reset();
}

void CommandSource::Close() {
    // A source whose command never started has nothing to close.
    if (closed_ || !process_) {
        return;
    }
    closed_ = true;
    closing_.store(true, std::memory_order_release);
    process_->RequestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
    process_->StopSoon();
}

std::string CommandSource::EndText() const {
    if (!damage_.empty()) {
        return damage_;
    }
    return readerEnded_.load(std::memory_order_acquire) ? endText_ : std::string();
}

void CommandSource::Interrupt() {
    interrupted_.store(true, std::memory_order_release);
    interruptEvent_.Signal();
}

void CommandSource::LandFramesIn(FrameLanding* landing) {
    reader_->LandIn(landing);
}

PacketSource::Drained CommandSource::Drain(FrameSink& sink, int maxFrames) {
    const Drained drained = DrainFrameRing(*reader_, sink, maxFrames, interrupted_, framesCame_,
                                           interruptEvent_, *this);
    if (drained.Ended && reader_->Damaged()) {
        damage_ = "The command's stream was damaged on its way: " + reader_->Fault();
    }
    return drained;
}

bool CommandSource::Done() {
    return readerEnded_.load(std::memory_order_acquire);
}

void CommandSource::WaitForFrames(int framesFd, int interruptFd, int timeoutMs) {
    pollfd fds[2] = {{framesFd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    WaitForAny(fds, 2, timeoutMs);
}

bool CommandSource::Put(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) {
    for (;;) {
        switch (writer_->Append(datagram, wireBytes, timestampUs)) {
            case FrameRingWriter::Appended::Yes:
                return true;
            case FrameRingWriter::Appended::Broken:
                return false;
            case FrameRingWriter::Appended::Full:
                break;
        }
        writer_->Publish();
        if (writer_->MustWaitForRoom(datagram.size())) {
            pollfd fds[2] = {{roomCame_.Fd(), POLLIN, 0}, {process_->StopFd(), POLLIN, 0}};
            WaitForAny(fds, 2, -1);
            roomCame_.Clear();
        }
        if (closing_.load(std::memory_order_acquire)) {
            return false;
        }
    }
}

void CommandSource::ReadStream() {
    // What has come is handed over before the reader waits for more: a stream that pauses
    // never keeps frames back from the worker.
    FILE* stream = process_->OpenOutputStream([this] { writer_->Publish(); });
    if (stream == nullptr) {
        End("The command's output cannot be read: " + std::string(std::strerror(errno)));
        return;
    }
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    setvbuf(stream, nullptr, _IOFBF, StreamBufferBytes);
    std::string error;
    std::unique_ptr<PcapReader> pcap = PcapReader::Open(stream, error, versions_);
    if (!pcap) {
        End(error);
        return;
    }
    pcap->SetFilterExpression(filterExpression_);
    streamOpened_.store(true, std::memory_order_release);
    ByteView datagram;
    std::size_t wireBytes = 0;
    std::int64_t timestampUs = 0;
    for (;;) {
        switch (pcap->Read(datagram, wireBytes, timestampUs)) {
            case PcapReader::Next::Frame:
                anyFrame_ = true;
                if (!Put(datagram, wireBytes, timestampUs)) {
                    End(writer_->Broken() ? "The stream's ring broke: " + writer_->Fault() : "");
                    return;
                }
                continue;
            case PcapReader::Next::End:
                End("");
                return;
            case PcapReader::Next::Failed:
                End(pcap->EndText());
                return;
        }
    }
}

void CommandSource::End(const std::string& reason) {
    writer_->Publish();
    if (!closing_.load(std::memory_order_acquire)) {
        // The output ended: the command has a moment to exit on its own, then is ended as Stop
        // ends it, each wait cut short by a stop.
        if (!process_->WaitExit(ExitWait)) {
            process_->SignalGroup(SIGTERM);
            if (!process_->WaitExit(SignalWait)) {
                process_->SignalGroup(SIGKILL);
                process_->WaitExit(SignalWait);
            }
        }
        const std::string exit = process_->ExitText();
        std::string ended =
            std::string("The command ended") + (exit.empty() ? "." : " with " + exit + ".");
        process_->ReadErrors();
        const std::string errors = process_->ErrorTail(ErrorLines);
        if (!errors.empty()) {
            ended += "\n" + errors;
        }
        std::string text;
        if (process_->ExitedWithFailure()) {
            // The command's own failure and its words come first; what the stream's reader
            // says of the output it left (a file cut short, no header) only follows from it.
            text = ended + (reason.empty() ? "" : "\n" + reason);
            if (runsHere_ && !anyFrame_) {
                text += std::string("\n") + LocalCommandHint;
            }
        } else {
            text = reason + (reason.empty() ? "" : "\n") + ended;
        }
        // Stopped meanwhile: nothing to tell.
        if (!closing_.load(std::memory_order_acquire)) {
            endText_ = text;
        }
    }
    readerEnded_.store(true, std::memory_order_release);
    framesCame_.Signal();
}

}  // namespace quillon
