#pragma once
// libpcap's own pcap writer, the one both file families use: a capture to a file in its pcap mode
// (CaptureFileWriter) and the saving of the listed packets in the pcap form (SavePackets). The
// file holds raw IPv4 datagrams (link type DLT_IPV4), or, for captures of both versions, raw IP
// datagrams of either version (LINKTYPE_RAW, 101), with microsecond time stamps. libpcap writes
// the header and the records into an unbuffered stream of ours whose bytes land in the output's
// batch, so the output batches, writes and flushes them as it does its other forms.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/datagram/IpVersions.h"
#include "core/util/ByteView.h"

struct pcap;
struct pcap_dumper;

namespace quillon {

class BatchedFileOutput;

class PcapWriter {
  public:
    // The file header's snap length: no datagram is kept longer than 65,535 bytes.
    static constexpr int SnapLength = 65535;
    // The same for files of both versions: the longest IPv6 datagram, 40 + 65,535 bytes.
    static constexpr int Ipv6SnapLength = 40 + 65535;

    // libpcap's writer into `output`, with the file header added to its batch (the caller ends
    // that part); nothing, and nothing added, when libpcap cannot set one up. `output` must
    // outlive the writer.
    static std::unique_ptr<PcapWriter> Start(BatchedFileOutput& output,
                                             IpVersions versions = IpVersions::V4Only);
    // The snap length of this writer's file.
    int Snap() const { return snap_; }
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Adds the record of `datagram` to the output's batch: at most Snap() of its bytes, its
    // whole length, and `timestampUs` (microseconds since 1970, UTC) split as SplitStampUs does,
    // so a stamp before 1970 keeps its microseconds within 0..999999. The caller ends the packet.
    void Add(ByteView datagram, std::int64_t timestampUs);

  private:
    PcapWriter() = default;

    pcap* dead_ = nullptr;
    FILE* stream_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
    int snap_ = SnapLength;
};

}  // namespace quillon
