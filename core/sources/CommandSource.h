#pragma once
// The pcap or pcapng stream a command writes to its standard output, as a source of datagrams:
// how a user watches another machine with the tools it has (ssh host tcpdump -w - ...). A thread
// of the source's own reads the stream through libpcap and hands the frames to the worker
// through a frame ring, so the worker never waits inside libpcap where a stop cannot reach it.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/datagram/IpVersions.h"
#include "core/sources/CommandProcess.h"
#include "core/sources/FrameRingDrain.h"
#include "core/sources/PacketSource.h"
#include "core/sources/WakeEvent.h"

namespace quillon {

class FrameRingReader;
class FrameRingWriter;
class SharedArea;

class CommandSource : public PacketSource, private FrameRingProducer {
  public:
    // Lines of the command's standard error shown when it ends.
    static constexpr int ErrorLines = 5;
    // The ring between the stream's reader and the worker.
    static constexpr std::size_t RingBytes = 4 << 20;

    // Starts `argv` (see CommandProcess::Start) and the reader of its output; nothing, and
    // `error` saying why, when it cannot. With a `filterExpression` only the frames that pass it
    // are read (PcapReader::SetFilterExpression).
    // The command starts in the program's folder, so a relative path in it means the same
    // wherever the program was started from. Frames give datagrams of `versions`.
    static std::unique_ptr<CommandSource> Start(const std::vector<std::string>& argv,
                                                std::string& error,
                                                IpVersions versions = IpVersions::V4Only,
                                                const std::string& filterExpression = {});
    // Whether `argv` runs its capture on this machine: not through ssh, as a word of its own or
    // of a shell's command line.
    static bool RunsOnThisMachine(const std::vector<std::string>& argv);
    // Closes the source as Close does, then waits until the command has been reaped.
    ~CommandSource() override;

    // The stream's datagrams are copied once out of its ring, into `landing` where it has room.
    void LandFramesIn(FrameLanding* landing) override;
    // Ended once the stream has ended, cannot be read or the command stopped, and every frame
    // that came before is taken; EndText then says why, with the command's exit status and the
    // last lines of its standard error.
    Drained Drain(FrameSink& sink, int maxFrames) override;
    void Interrupt() override;
    // Stops the reader at once, though a descendant of the command may still hold its output
    // open, and asks the command's group to end; the rest of that is left to a thread of its own.
    void Close() override;
    bool Closed() const override { return !process_ || process_->Finished(); }
    bool StampsFromSource() const override { return true; }
    // True once the stream's pcap header has been read: frames may follow.
    bool StreamOpened() const { return streamOpened_.load(std::memory_order_acquire); }
    // True once the stream has ended or failed; EndText then says why.
    bool StreamEnded() const { return readerEnded_.load(std::memory_order_acquire); }
    std::string EndText() const override;

  private:
    CommandSource() = default;
    // The ring's producer is the reader thread: done once it has said the stream ended.
    bool Done() override;
    void WaitForFrames(int framesFd, int interruptFd, int timeoutMs) override;
    // The reader thread: the stream into the ring until it ends or the source closes.
    void ReadStream();
    // Puts one frame into the ring, waiting for room while the worker catches up; false when
    // the source closes meanwhile or the ring refuses it.
    bool Put(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs);
    // The reader's last word: why the stream ended, with the command's exit and its errors.
    void End(const std::string& reason);

    std::unique_ptr<CommandProcess> process_;
    std::unique_ptr<SharedArea> area_;
    WakeEvent framesCame_;
    WakeEvent roomCame_;
    WakeEvent interruptEvent_;
    std::unique_ptr<FrameRingWriter> writer_;  // the reader thread's
    std::unique_ptr<FrameRingReader> reader_;  // the worker's
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> closing_{false};
    std::string endText_;  // written by the reader thread before readerEnded_
    std::string damage_;   // the worker's: why the ring could not be read
    std::atomic<bool> readerEnded_{false};
    std::string filterExpression_;  // the reader thread's
    std::atomic<bool> streamOpened_{false};
    bool anyFrame_ = false;  // the reader thread's: a frame came before the end
    bool runsHere_ = false;
    std::thread thread_;
    bool closed_ = false;
    IpVersions versions_ = IpVersions::V4Only;
};

}  // namespace quillon
