#pragma once
// A capture file (pcap or pcapng, read by libpcap) as a source of datagrams: from a path, or from
// a stream such as the read end of a pipe. The file's link layer is stripped as the capture layer
// strips it; frames without IPv4 are handed over empty, so the worker counts them as skipped.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/capture/PacketSource.h"

struct pcap;

namespace quillon {

class CaptureFileSource : public PacketSource {
  public:
    // Opens the capture file at `path`; nothing, and `error` saying why, when it cannot be read
    // or its link type is not one handled.
    static std::unique_ptr<CaptureFileSource> Open(const std::string& path, std::string& error);
    // Reads a capture file from `stream`, which it owns from now on (also closed on failure).
    // Blocks until the file header has arrived. Same results as Open.
    static std::unique_ptr<CaptureFileSource> Read(FILE* stream, std::string& error);
    ~CaptureFileSource() override;
    CaptureFileSource(const CaptureFileSource&) = delete;
    CaptureFileSource& operator=(const CaptureFileSource&) = delete;

    // Gives DispatchEnded at the end of the file and at the first frame that cannot be read
    // (damaged or cut short, or a pcapng interface of another link type); then EndText says
    // after which frame reading stopped and why.
    int Dispatch(int maxFrames, DatagramHandler handler, void* user) override;
    void BreakLoop() override;
    bool StampsFromSource() const override { return true; }
    double Progress() const override;
    std::string EndText() const override { return endText_; }

    int LinkType() const { return linkType_; }
    std::uint64_t FramesRead() const { return frames_; }

  private:
    CaptureFileSource(pcap* handle, std::int64_t size);
    // On a pipe: whether the next frame's bytes are already buffered or waiting in the pipe.
    bool MoreReady() const;

    pcap* handle_ = nullptr;
    int linkType_ = -1;
    std::int64_t size_ = -1;  // bytes, when the stream is a file of known size
    std::atomic<std::int64_t> position_{0};
    std::uint64_t frames_ = 0;
    int framesThisCall_ = 0;
    bool drained_ = false;       // a stream's Dispatch stopped where nothing more had arrived
    bool breakPending_ = false;  // libpcap still holds that stop for the next call
    std::atomic<bool> breakRequested_{false};
    std::string endText_;
    DatagramHandler handler_ = nullptr;
    void* user_ = nullptr;
};

// Whether frames of libpcap link type `linkType` can be read for their IPv4 datagrams.
bool IsReadableLinkType(int linkType);
// Whether `path` is a capture file that Open would open (its header is read, nothing more).
bool IsCaptureFile(const std::string& path);

}  // namespace quillon
