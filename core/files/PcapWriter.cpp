/*
 * Writes a pcap file into a BatchedFileOutput. libpcap's dumper writes through a cookie stream
 * whose write function appends straight to the output. Start picks the link type and snap length
 * from the IP versions, and each Add records one datagram. Destroying the writer closes the
 * dumper, which also closes the stream.
 */
#include "core/files/PcapWriter.h"

#include <pcap/pcap.h>
#include <sys/types.h>

#include "core/files/BatchedFileOutput.h"
#include "core/util/StampSplit.h"

namespace quillon {

namespace {

ssize_t WriteToBatch(void* output, const char* bytes, std::size_t size) {
    static_cast<BatchedFileOutput*>(output)->Append(bytes, size);
    return static_cast<ssize_t>(size);
}

}  // namespace

std::unique_ptr<PcapWriter> PcapWriter::Start(BatchedFileOutput& output, IpVersions versions) {
    std::unique_ptr<PcapWriter> writer(new PcapWriter);
    const bool both = versions == IpVersions::V4AndV6;
    // Both versions use Ipv6SnapLength with raw IP; IPv4 alone uses SnapLength with DLT_IPV4.
    writer->snap_ = both ? Ipv6SnapLength : SnapLength;
    // libpcap writes DLT_RAW as LINKTYPE_RAW (101) in the file.
    writer->dead_ = pcap_open_dead(both ? DLT_RAW : DLT_IPV4, writer->snap_);
    if (writer->dead_ == nullptr) {
        return nullptr;
    }
    cookie_io_functions_t io{};
    io.write = WriteToBatch;
    // The output itself is the cookie, so it must outlive the writer.
    writer->stream_ = fopencookie(&output, "w", io);
    // Unbuffered: every byte libpcap writes is in the batch when its call returns, so a batch
    // always ends on a record's end.
    if (writer->stream_ == nullptr || setvbuf(writer->stream_, nullptr, _IONBF, 0) != 0) {
        return nullptr;
    }
    writer->dumper_ = pcap_dump_fopen(writer->dead_, writer->stream_);
    if (writer->dumper_ == nullptr) {
        return nullptr;
    }
    return writer;
}

PcapWriter::~PcapWriter() {
    if (dumper_ != nullptr) {
        pcap_dump_close(dumper_);  // closes the stream too
    } else if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (dead_ != nullptr) {
        pcap_close(dead_);
    }
}

void PcapWriter::Add(ByteView datagram, std::int64_t timestampUs) {
    // caplen is the part kept, at most snap_ bytes, while len keeps the datagram's whole size. A
    // longer datagram is therefore recorded cut short but with its true length.
    const ByteView kept = datagram.First(static_cast<std::size_t>(snap_));
    const StampSplit stamp = SplitStampUs(timestampUs);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(stamp.Seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(stamp.Micros);
    header.caplen = static_cast<bpf_u_int32>(kept.size());
    header.len = static_cast<bpf_u_int32>(datagram.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, kept.data());
}

}  // namespace quillon
