/*
 * Wraps a CommandProcess so that the pcap or pcapng stream on its standard output is read by a
 * CaptureFileSource, opened on the first Dispatch. Later calls pass straight to that reader until
 * it ends. End then builds the end text from the reader's reason, the exit status and the tail of
 * standard error, unless the stop came from BreakLoop. Once ended_ is set, every Dispatch returns
 * DispatchEnded at once.
 */
#include "core/capture/CommandSource.h"

#include <unistd.h>

#include <cstdio>

#include "core/capture/CaptureFileSource.h"
#include "core/capture/CommandProcess.h"

namespace quillon {

namespace {

// How long a command whose output ended has to exit before it is stopped.
constexpr std::chrono::milliseconds ExitWait{1000};

}  // namespace

std::unique_ptr<CommandSource> CommandSource::Start(const std::vector<std::string>& argv,
                                                    std::string& error,
                                                    CommandProcess::ErrorLineHandler onErrorLine) {
    std::unique_ptr<CommandProcess> process =
        CommandProcess::Start(argv, error, std::move(onErrorLine));
    if (!process) {
        return nullptr;
    }
    return std::unique_ptr<CommandSource>(new CommandSource(std::move(process)));
}

CommandSource::CommandSource(std::unique_ptr<CommandProcess> process)
    : process_(std::move(process)) {}

// The command and its relay are stopped first; only then does the reader close its end of the
// pipe.
CommandSource::~CommandSource() {
    process_->Stop();
    stream_.reset();
}

int CommandSource::Dispatch(int maxFrames, DatagramHandler handler, void* user) {
    if (ended_) {
        return DispatchEnded;
    }
    // TakeOutput hands the descriptor over once, so this runs only on the first call. Read waits
    // for the file header until the command writes it or a stop ends the relayed output.
    if (!stream_) {
        const int fd = process_->TakeOutput();
        FILE* stream = fd < 0 ? nullptr : fdopen(fd, "rb");
        if (stream == nullptr) {
            // A descriptor that fdopen refused still belongs to us and is closed here.
            if (fd >= 0) {
                close(fd);
            }
            return End("The command's output cannot be read.");
        }
        std::string error;
        stream_ = CaptureFileSource::Read(stream, error);
        if (!stream_) {
            return End(error);
        }
    }
    const int taken = stream_->Dispatch(maxFrames, handler, user);
    if (taken == DispatchEnded) {
        return End(stream_->EndText());
    }
    return taken;
}

void CommandSource::BreakLoop() {
    process_->RequestStop();
}

int CommandSource::End(const std::string& reason) {
    ended_ = true;
    // A requested stop ends the relayed output, so this end is ours: no exit wait and no message.
    if (process_->StopRequested()) {
        return DispatchEnded;  // stopped by us: nothing to tell
    }
    process_->WaitExit(ExitWait);
    process_->Stop();
    endText_ = reason;
    const std::string exit = process_->ExitText();
    // With reason "bad header" and exit text "exit status 1" this gives "bad header\nThe command
    // ended with exit status 1."; with neither, just "The command ended.".
    endText_ += (endText_.empty() ? "" : "\n") + std::string("The command ended") +
                (exit.empty() ? "." : " with " + exit + ".");
    const std::string errors = process_->ErrorTail(ErrorLines);
    if (!errors.empty()) {
        endText_ += "\n" + errors;
    }
    return DispatchEnded;
}

}  // namespace quillon
