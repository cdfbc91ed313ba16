#pragma once
// A capture file (pcap or pcapng, read by libpcap) frame by frame from a stdio stream: a file, or
// a command's output. The file's link layer is stripped as the capture layer strips it; a frame
// without a datagram of the versions read comes with an empty datagram.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/datagram/IpVersions.h"
#include "core/util/ByteView.h"

struct pcap;

namespace quillon {

class FilterProgram;

class PcapReader {
  public:
    // Reads the file header from `stream`, which it owns from now on (also closed on failure);
    // from a pipe it waits until the header has come. Nothing, and `error` saying why, when the
    // bytes are not a capture file or its link type is not one handled. Frames give datagrams
    // of `versions`.
    static std::unique_ptr<PcapReader> Open(FILE* stream, std::string& error,
                                            IpVersions versions = IpVersions::V4Only);
    ~PcapReader();
    PcapReader(const PcapReader&) = delete;
    PcapReader& operator=(const PcapReader&) = delete;

    enum class Next { Frame, End, Failed };
    // The next frame: its datagram (valid until the next call), the datagram's length on
    // the link and its time stamp. End at the end of the file; Failed at the first frame that
    // cannot be read (damaged or cut short, or a pcapng interface of another link type), and
    // EndText then says after which frame reading stopped and why.
    Next Read(ByteView& datagram, std::size_t& wireBytes, std::int64_t& timestampUs);

    // Frames from now on are read only when they pass `expression` (pcap-filter language, on the
    // frame with its link-layer header); the others are passed over as if never captured. The
    // expression is compiled at the next Read, on the reading thread, since it may look names
    // up; one that does not compile fails that Read, EndText giving libpcap's text.
    void SetFilterExpression(std::string expression);

    int LinkType() const { return linkType_; }
    std::uint64_t FramesRead() const { return frames_; }
    const std::string& EndText() const { return endText_; }
    // The stream being read (its position says how far reading has come).
    FILE* Stream() const;

  private:
    PcapReader(pcap* handle, IpVersions versions);

    pcap* handle_;
    int linkType_;
    IpVersions versions_;
    std::uint64_t frames_ = 0;
    std::string endText_;
    std::string expression_;
    bool compiled_ = true;
    std::unique_ptr<FilterProgram> filter_;
};

// Whether frames of libpcap link type `linkType` can be read for their datagrams of `versions`.
bool IsReadableLinkType(int linkType, IpVersions versions = IpVersions::V4Only);

}  // namespace quillon
