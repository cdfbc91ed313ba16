#pragma once
// libpcap's file writer aimed at a SaverOutput: a pcap file of raw IPv4 datagrams (link type
// DLT_IPV4, microsecond time stamps), its header and records made by pcap_dump alone.

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

#include "core/util/ByteView.h"

namespace quillon {

class SaverOutput;

class PcapDumpStream {
  public:
    // The largest record kept whole; libpcap and the tools that read pcap take no more.
    static constexpr int SnapLength = 262144;

    // Adds the file header to `output` as a part that is no packet; Ok() is false when libpcap
    // could not start the file (nothing is added then).
    explicit PcapDumpStream(SaverOutput& output);
    ~PcapDumpStream();
    PcapDumpStream(const PcapDumpStream&) = delete;
    PcapDumpStream& operator=(const PcapDumpStream&) = delete;

    bool Ok() const { return dumper_ != nullptr; }
    // Adds the record of one datagram to `output`: `bytes` (cut to SnapLength, the original
    // length kept in the record) stamped `timestampUs`, UTC microseconds since 1970. The caller
    // ends the packet.
    void Dump(ByteView bytes, std::int64_t timestampUs);

  private:
    pcap_t* dead_ = nullptr;
    FILE* stream_ = nullptr;  // an unbuffered stream whose writes go straight into the batch
    pcap_dumper_t* dumper_ = nullptr;
};

}  // namespace quillon
