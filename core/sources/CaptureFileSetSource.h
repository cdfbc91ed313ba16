#pragma once
// Several capture files read as one capture: their frames are handed over in the order of their
// time stamps, whichever file they come from (a small heap over each file's next frame; frames
// with equal stamps go in the order the files were given). Each file keeps its own link type. A
// file that cannot be read on to its end stops there, and the others go on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sources/PacketSource.h"
#include "core/sources/PcapReader.h"

namespace quillon {

class CaptureFileSetSource : public PacketSource {
  public:
    // Opens every file of `paths`, whose frames give datagrams of `versions`; nothing, and
    // `error` naming the first file that cannot be opened and why, when one cannot.
    static std::unique_ptr<CaptureFileSetSource> Open(const std::vector<std::string>& paths,
                                                      std::string& error,
                                                      IpVersions versions = IpVersions::V4Only);

    // Before the first Drain: only frames that pass `expression` are read, from every file (see
    // PcapReader::SetFilterExpression).
    void SetFilterExpression(const std::string& expression);

    // Ended once every file has been read to its end or to its first unreadable frame; EndText
    // then names each file that stopped early, after which frame and why.
    Drained Drain(FrameSink& sink, int maxFrames) override;
    void Interrupt() override { interrupted_.store(true, std::memory_order_relaxed); }
    bool StampsFromSource() const override { return true; }
    // The bytes read of all the files together.
    double Progress() const override;
    std::string EndText() const override { return endText_; }

  private:
    struct File {
        std::string Path;
        std::unique_ptr<PcapReader> Reader;
        std::int64_t Size = 0;  // bytes, 0 when unknown
        // The frame read and not yet handed over; valid until the reader reads again.
        ByteView Datagram;
        std::size_t WireBytes = 0;
        std::int64_t TimestampUs = 0;
    };
    // The heap's order over file indices.
    struct Later {
        const CaptureFileSetSource* set;
        bool operator()(std::size_t a, std::size_t b) const;
    };
    CaptureFileSetSource() = default;
    // Reads the next frame of file `index` and puts it in the heap, or notes the file's end.
    void Advance(std::size_t index);
    void UpdatePosition();

    std::vector<File> files_;
    // Each file's first frame is read by the first Drain, on the worker's thread: with a filter
    // expression that read compiles it, which may look names up.
    bool started_ = false;
    std::vector<std::size_t> heap_;  // files with a frame waiting, earliest stamp on top
    std::int64_t totalSize_ = 0;
    std::atomic<std::int64_t> position_{0};
    std::atomic<bool> interrupted_{false};
    std::string endText_;  // the worker's; read once the source has ended
};

}  // namespace quillon
