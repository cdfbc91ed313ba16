#pragma once
// A capture file (pcap or pcapng) as a source of datagrams. A file never blocks: each Drain reads
// the next batch of frames directly, and the source ends at the end of the file or at the first
// frame that cannot be read. Frames without IPv4 are handed over empty, so the worker counts them
// as skipped.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/sources/PacketSource.h"
#include "core/sources/PcapReader.h"

namespace quillon {

class CaptureFileSource : public PacketSource {
  public:
    // Opens the capture file at `path`; nothing, and `error` saying why, when it cannot be read
    // or its link type is not one handled.
    static std::unique_ptr<CaptureFileSource> Open(const std::string& path, std::string& error,
                                                   IpVersions versions = IpVersions::V4Only);
    // Reads a capture file from `stream`, which it owns from now on (also closed on failure).
    // Same results as Open.
    static std::unique_ptr<CaptureFileSource> Read(FILE* stream, std::string& error,
                                                   IpVersions versions = IpVersions::V4Only);

    // Ended at the end of the file, and at the first frame that cannot be read (damaged or cut
    // short, or a pcapng interface of another link type); EndText then says after which frame
    // reading stopped and why.
    Drained Drain(FrameSink& sink, int maxFrames) override;
    void Interrupt() override { interrupted_.store(true, std::memory_order_relaxed); }
    bool StampsFromSource() const override { return true; }
    double Progress() const override;
    std::string EndText() const override { return reader_->EndText(); }

    // Before the first Drain: only frames that pass `expression` are read (see
    // PcapReader::SetFilterExpression).
    void SetFilterExpression(const std::string& expression) {
        reader_->SetFilterExpression(expression);
    }
    int LinkType() const { return reader_->LinkType(); }
    std::uint64_t FramesRead() const { return reader_->FramesRead(); }

  private:
    CaptureFileSource(std::unique_ptr<PcapReader> reader, std::int64_t size);

    std::unique_ptr<PcapReader> reader_;
    std::int64_t size_ = -1;  // bytes, when the stream is a file of known size
    std::atomic<std::int64_t> position_{0};
    std::atomic<bool> interrupted_{false};
};

// Whether `path` is a capture file that Open would open (its header is read, nothing more).
bool IsCaptureFile(const std::string& path);

}  // namespace quillon
