/*
 * Reads a capture file frame by frame through a libpcap offline handle opened on a stdio stream,
 * and hands out each frame's datagram, its length on the wire and its time stamp in microseconds.
 * Open rejects a file whose link type IsReadableLinkType does not accept before any frame is read.
 * SetFilterExpression only stores the expression; the next Read compiles it against the file's
 * link type. Read counts every frame it gets in frames_, including those the filter passes over,
 * and leaves the reason for any failure in endText_.
 */
#include "core/sources/PcapReader.h"

#include <pcap/pcap.h>

#include "core/datagram/LinkLayer.h"
#include "core/filters/FilterExpression.h"
#include "core/sources/PcapTime.h"

namespace quillon {

namespace {

std::string LinkTypeName(int linkType) {
    const char* name = pcap_datalink_val_to_name(linkType);
    return std::to_string(linkType) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

}  // namespace

bool IsReadableLinkType(int linkType, IpVersions versions) {
    // A link type that carries only IPv6 is read only when both versions are wanted, since with
    // V4Only none of its frames could give a datagram.
    if (linkType == DLT_IPV6) {
        return versions == IpVersions::V4AndV6;
    }
    switch (linkType) {
        case DLT_EN10MB:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
        case DLT_NULL:
        case DLT_LOOP:
        case DLT_RAW:
        case DLT_IPV4:
            return true;
        default:
            return false;
    }
}

PcapReader::PcapReader(pcap* handle, IpVersions versions)
    : handle_(handle), linkType_(pcap_datalink(handle)), versions_(versions) {}

PcapReader::~PcapReader() {
    pcap_close(handle_);  // closes the stream too
}

std::unique_ptr<PcapReader> PcapReader::Open(FILE* stream, std::string& error,
                                             IpVersions versions) {
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap* handle = pcap_fopen_offline(stream, errorText);
    if (handle == nullptr) {
        std::fclose(stream);
        error = std::string("Not a capture file Quillon can read: ") + errorText;
        return nullptr;
    }
    // The reader is made before the link type is checked, so returning nullptr destroys it and
    // pcap_close closes the stream too.
    std::unique_ptr<PcapReader> reader(new PcapReader(handle, versions));
    if (!IsReadableLinkType(reader->linkType_, versions)) {
        error = "The file's link type " + LinkTypeName(reader->linkType_) +
                " is not one Quillon reads (Ethernet, Linux cooked, BSD loopback, raw IP).";
        return nullptr;
    }
    return reader;
}

void PcapReader::SetFilterExpression(std::string expression) {
    expression_ = TrimmedExpression(expression);
    filter_.reset();
    // An empty trimmed expression means no filter, so there is nothing to compile and filter_
    // stays null.
    compiled_ = expression_.empty();
}

PcapReader::Next PcapReader::Read(ByteView& datagram, std::size_t& wireBytes,
                                  std::int64_t& timestampUs) {
    if (!compiled_) {
        std::string error;
        filter_ = FilterProgram::Compile(linkType_, expression_, error);
        // A failed compile leaves compiled_ false, so every later Read tries again and fails the
        // same way.
        if (!filter_) {
            endText_ =
                "The capture filter expression \"" + expression_ + "\" was not taken: " + error;
            return Next::Failed;
        }
        compiled_ = true;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    for (;;) {
        const int read = pcap_next_ex(handle_, &header, &bytes);
        if (read == PCAP_ERROR_BREAK) {
            return Next::End;
        }
        if (read != 1) {
            endText_ = "Reading stopped after frame " + std::to_string(frames_) + ": " +
                       pcap_geterr(handle_);
            return Next::Failed;
        }
        ++frames_;
        // The filter sees the captured bytes and the frame's original length.
        if (!filter_ || filter_->Matches(ByteView(bytes, header->caplen), header->len)) {
            break;
        }
    }
    datagram = DatagramFor(versions_, linkType_, ByteView(bytes, header->caplen));
    // The datagram runs to the end of the frame: the frame's length less its link header.
    const std::size_t linkHeader =
        datagram.empty() ? 0 : static_cast<std::size_t>(datagram.data() - bytes);
    // A datagram starting 14 bytes into a frame of 1514 bytes gives 1500. An empty datagram counts
    // its offset as 0, so the whole frame length is used.
    wireBytes = header->len > linkHeader ? header->len - linkHeader : datagram.size();
    timestampUs = TimestampUsOf(header->ts);
    return Next::Frame;
}

FILE* PcapReader::Stream() const {
    return pcap_file(handle_);
}

}  // namespace quillon
