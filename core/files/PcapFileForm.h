#pragma once
// The pcap form of a capture to a file, made by libpcap's own writer: link type raw IPv4, each
// datagram's bytes as kept, its UTC time stamp in microseconds. libpcap writes into a stream of
// ours whose bytes land in the caller's batch, so the capture-to-file writer batches, writes and
// flushes them as it does its other forms.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/util/ByteView.h"

struct pcap;
struct pcap_dumper;

namespace quillon {

class PcapFileForm {
  public:
    // The largest datagram a record holds: the file header's snap length.
    static constexpr int SnapLength = 65535;

    // libpcap's dumper over a stream of ours, with the file header already made (in
    // Header()); nothing when libpcap cannot set one up.
    static std::unique_ptr<PcapFileForm> Make();
    ~PcapFileForm();
    PcapFileForm(const PcapFileForm&) = delete;
    PcapFileForm& operator=(const PcapFileForm&) = delete;

    // The file header's bytes.
    const std::string& Header() const { return header_; }
    // Appends the record of `datagram` (at most SnapLength bytes of it) stamped `timestampUs`
    // to `batch` at `used`, growing `batch` when needed, and moves `used` past it.
    void Append(std::string& batch, std::size_t& used, ByteView datagram, std::int64_t timestampUs);

  private:
    PcapFileForm() = default;
    static ssize_t WriteToBatch(void* self, const char* bytes, std::size_t size);

    pcap* dead_ = nullptr;
    FILE* stream_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
    std::string header_;
    std::string* batch_ = &header_;
    std::size_t headerUsed_ = 0;
    std::size_t* used_ = &headerUsed_;
};

}  // namespace quillon
