/*
 * Makes pcap records with libpcap, which writes into a cookie stream whose write function appends
 * to whatever batch batch_ and used_ point at. Make leaves them pointing at header_, so the file
 * header that pcap_dump_fopen writes is kept there. Append points them at the caller's batch for
 * one pcap_dump call, then points them back.
 */
#include "core/files/PcapFileForm.h"

#include <pcap/pcap.h>

#include <cstring>

namespace quillon {

std::unique_ptr<PcapFileForm> PcapFileForm::Make() {
    std::unique_ptr<PcapFileForm> form(new PcapFileForm);
    form->dead_ = pcap_open_dead(DLT_IPV4, SnapLength);
    if (form->dead_ == nullptr) {
        return nullptr;
    }
    cookie_io_functions_t functions{};
    functions.write = &PcapFileForm::WriteToBatch;
    form->stream_ = fopencookie(form.get(), "w", functions);
    if (form->stream_ == nullptr) {
        return nullptr;
    }
    // Unbuffered: every byte libpcap writes is in the batch when its call returns.
    setvbuf(form->stream_, nullptr, _IONBF, 0);
    form->dumper_ = pcap_dump_fopen(form->dead_, form->stream_);
    if (form->dumper_ == nullptr) {
        return nullptr;
    }
    // Cuts header_ to exactly the bytes libpcap wrote for the header.
    form->header_.resize(form->headerUsed_);
    return form;
}

PcapFileForm::~PcapFileForm() {
    if (dumper_ != nullptr) {
        pcap_dump_close(dumper_);  // closes the stream too
    } else if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    if (dead_ != nullptr) {
        pcap_close(dead_);
    }
}

ssize_t PcapFileForm::WriteToBatch(void* self, const char* bytes, std::size_t size) {
    auto* form = static_cast<PcapFileForm*>(self);
    std::string& batch = *form->batch_;
    std::size_t& used = *form->used_;
    // Grows the batch only when the bytes past `used` cannot hold the write; a batch already large
    // enough is overwritten in place.
    if (batch.size() - used < size) {
        batch.resize(used + size);
    }
    std::memcpy(batch.data() + used, bytes, size);
    used += size;
    return static_cast<ssize_t>(size);
}

void PcapFileForm::Append(std::string& batch, std::size_t& used, ByteView datagram,
                          std::int64_t timestampUs) {
    const ByteView kept = datagram.First(SnapLength);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(timestampUs / 1000000);
    header.ts.tv_usec = static_cast<suseconds_t>(timestampUs % 1000000);
    header.caplen = static_cast<bpf_u_int32>(kept.size());
    header.len = static_cast<bpf_u_int32>(datagram.size());
    batch_ = &batch;
    used_ = &used;
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, kept.data());
    // Pointing back at header_ leaves the stream with no pointer to the caller's batch once Append
    // returns.
    batch_ = &header_;
    used_ = &headerUsed_;
}

}  // namespace quillon
