#include "core/files/PcapDumpStream.h"

#include <sys/types.h>

#include "core/files/SaverOutput.h"

namespace quillon {

namespace {

ssize_t WriteToOutput(void* cookie, const char* bytes, size_t size) {
    static_cast<SaverOutput*>(cookie)->Append(bytes, size);
    return static_cast<ssize_t>(size);
}

}  // namespace

PcapDumpStream::PcapDumpStream(SaverOutput& output) {
    dead_ = pcap_open_dead(DLT_IPV4, SnapLength);
    if (dead_ == nullptr) {
        return;
    }
    cookie_io_functions_t io{};
    io.write = WriteToOutput;
    stream_ = fopencookie(&output, "w", io);
    // Unbuffered, so each record is in the batch once pcap_dump returns and a batch always ends
    // on a record's end.
    if (stream_ == nullptr || setvbuf(stream_, nullptr, _IONBF, 0) != 0) {
        return;
    }
    dumper_ = pcap_dump_fopen(dead_, stream_);
    if (dumper_ != nullptr) {
        output.EndPacket(false);
    }
}

PcapDumpStream::~PcapDumpStream() {
    if (dumper_ != nullptr) {
        pcap_dump_close(dumper_);  // closes stream_ too
    } else if (stream_ != nullptr) {
        fclose(stream_);
    }
    if (dead_ != nullptr) {
        pcap_close(dead_);
    }
}

void PcapDumpStream::Dump(ByteView bytes, std::int64_t timestampUs) {
    if (dumper_ == nullptr) {
        return;
    }
    // Floor division keeps the microseconds in 0..999999 for times before 1970 too.
    std::int64_t seconds = timestampUs / 1000000;
    std::int64_t micros = timestampUs % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(micros);
    header.len = static_cast<bpf_u_int32>(bytes.size());
    header.caplen = header.len < SnapLength ? header.len : static_cast<bpf_u_int32>(SnapLength);
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, bytes.data());
}

}  // namespace quillon
