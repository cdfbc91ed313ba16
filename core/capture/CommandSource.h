#pragma once
// The pcap or pcapng stream a command writes to its standard output, as a source of datagrams:
// how a user watches another machine with the tools it has (ssh host tcpdump -w - ...).

#include <memory>
#include <string>
#include <vector>

#include "core/capture/CommandProcess.h"
#include "core/capture/PacketSource.h"

namespace quillon {

class CaptureFileSource;

class CommandSource : public PacketSource {
  public:
    // Lines of the command's standard error shown when it ends.
    static constexpr int ErrorLines = 5;

    // Starts `argv` (see CommandProcess::Start); nothing, and `error` saying why, when it cannot.
    static std::unique_ptr<CommandSource> Start(const std::vector<std::string>& argv,
                                                std::string& error,
                                                CommandProcess::ErrorLineHandler onErrorLine = {});
    // Stops the command (its whole group) and its relay.
    ~CommandSource() override;

    // The first call waits for the stream's file header (BreakLoop ends the wait). Gives
    // DispatchEnded when the stream ends, cannot be read or the command stops; EndText then
    // says why, with the command's exit status and the last lines of its standard error.
    int Dispatch(int maxFrames, DatagramHandler handler, void* user) override;
    // Ends the stream for the reader at once; the command is stopped when the source goes.
    void BreakLoop() override;
    bool StampsFromSource() const override { return true; }
    std::string EndText() const override { return endText_; }
    // The running command, for a caller that waits on its exit or reads its status.
    CommandProcess& Process() { return *process_; }

  private:
    explicit CommandSource(std::unique_ptr<CommandProcess> process);
    int End(const std::string& reason);

    std::unique_ptr<CommandProcess> process_;
    std::unique_ptr<CaptureFileSource> stream_;
    bool ended_ = false;
    std::string endText_;
};

}  // namespace quillon
