/*
 * Wraps a libpcap offline handle as a packet source, opened from a path or from an owned FILE
 * stream, and rejected when its link type is not one IsReadableLinkType accepts. Dispatch passes
 * each frame's IPv4 datagram and timestamp to the caller's handler through a captureless callback
 * that receives the source as its user pointer. On a stream of unknown size, such as a pipe, the
 * callback ends the batch once no more bytes are ready. The source then tracks the break libpcap
 * still holds, so the next call does not end by mistake. Progress reads the stream position saved
 * after each batch.
 */
#include "core/capture/CaptureFileSource.h"

#include <poll.h>

#include <pcap/pcap.h>
#include <stdio_ext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/capture/PcapTime.h"
#include "core/datagram/LinkLayer.h"

namespace quillon {

namespace {

constexpr std::size_t ReadBufferBytes = 256 * 1024;

std::string LinkTypeName(int linkType) {
    const char* name = pcap_datalink_val_to_name(linkType);
    // For example 1 gives "1 (EN10MB)"; a number libpcap has no name for gives its digits alone.
    return std::to_string(linkType) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

std::int64_t StreamSize(FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) {
        // -1 for anything that is not a regular file, such as a pipe; a negative size later makes
        // Dispatch watch for drained input and Progress report -1.
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

// The opened handle as a source, or nothing when its link type is not handled.
std::unique_ptr<CaptureFileSource> Checked(std::unique_ptr<CaptureFileSource> source,
                                           std::string& error) {
    // Rejecting destroys the source, which closes the handle and its stream.
    if (!IsReadableLinkType(source->LinkType())) {
        error = "The file's link type " + LinkTypeName(source->LinkType()) +
                " is not one Quillon reads (Ethernet, Linux cooked, BSD loopback, raw IP).";
        return nullptr;
    }
    return source;
}

}  // namespace

bool IsReadableLinkType(int linkType) {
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

bool IsCaptureFile(const std::string& path) {
    std::string error;
    return CaptureFileSource::Open(path, error) != nullptr;
}

CaptureFileSource::CaptureFileSource(pcap* handle, std::int64_t size)
    : handle_(handle), linkType_(pcap_datalink(handle)), size_(size) {}

CaptureFileSource::~CaptureFileSource() {
    pcap_close(handle_);  // closes the stream too
}

std::unique_ptr<CaptureFileSource> CaptureFileSource::Open(const std::string& path,
                                                           std::string& error) {
    FILE* stream = std::fopen(path.c_str(), "rbe");  // "e": close-on-exec
    if (stream == nullptr) {
        error = "The file cannot be opened: " + std::string(std::strerror(errno));
        return nullptr;
    }
    return Read(stream, error);
}

std::unique_ptr<CaptureFileSource> CaptureFileSource::Read(FILE* stream, std::string& error) {
    const std::int64_t size = StreamSize(stream);
    // Only the worker reads the stream: no lock per read, and few large reads of the file.
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    // setvbuf has to come before libpcap's first read of the file header, since a stream's buffer
    // can only be set before any input on it.
    setvbuf(stream, nullptr, _IOFBF, ReadBufferBytes);
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap* handle = pcap_fopen_offline(stream, errorText);
    if (handle == nullptr) {
        // Closed here because no source took ownership of the stream.
        std::fclose(stream);
        error = std::string("Not a capture file Quillon can read: ") + errorText;
        return nullptr;
    }
    return Checked(std::unique_ptr<CaptureFileSource>(new CaptureFileSource(handle, size)), error);
}

bool CaptureFileSource::MoreReady() const {
    FILE* stream = pcap_file(handle_);
    // _IO_read_ptr and _IO_read_end bound glibc's stream buffer: bytes still between them can be
    // read without waiting. A stream without a descriptor also counts as ready.
    if (stream == nullptr || stream->_IO_read_ptr < stream->_IO_read_end || fileno(stream) < 0) {
        return true;
    }
    pollfd ready{fileno(stream), POLLIN, 0};
    return poll(&ready, 1, 0) != 0;  // data, its end, or an error: reading will not wait
}

int CaptureFileSource::Dispatch(int maxFrames, DatagramHandler handler, void* user) {
    // The callback is captureless, so the handler and its user pointer travel through this object.
    handler_ = handler;
    user_ = user;
    framesThisCall_ = 0;
    drained_ = false;
    if (breakPending_) {
        // libpcap keeps the break of a call that had taken frames for the next call, which
        // returns at once without reading and clears it.
        breakPending_ = false;
        // Reads at most one frame into a no-op handler; the expected outcome is PCAP_ERROR_BREAK
        // with nothing read, anything else or a BreakLoop request ends the call.
        if (pcap_dispatch(
                handle_, 1, [](u_char*, const pcap_pkthdr*, const u_char*) {}, nullptr) !=
                PCAP_ERROR_BREAK ||
            breakRequested_.load()) {
            return DispatchBroken;
        }
    }
    const int taken = pcap_dispatch(
        handle_, maxFrames,
        [](u_char* self, const pcap_pkthdr* header, const u_char* bytes) {
            auto* source = reinterpret_cast<CaptureFileSource*>(self);
            ++source->frames_;
            ++source->framesThisCall_;
            source->handler_(source->user_,
                             Ipv4DatagramOf(source->linkType_, ByteView(bytes, header->caplen)),
                             TimestampUsOf(header->ts));
            // A stream (a command's or the capture helper's) hands over what has arrived and
            // returns, so the worker ends its batch rather than wait inside it for more traffic.
            if (source->size_ < 0 && !source->MoreReady()) {
                source->drained_ = true;
                pcap_breakloop(source->handle_);
            }
        },
        reinterpret_cast<u_char*>(this));
    if (FILE* stream = pcap_file(handle_)) {
        // Stored after the batch, so Progress, which may run on another thread, sees the position
        // past the last frame taken.
        position_.store(static_cast<std::int64_t>(std::ftell(stream)), std::memory_order_relaxed);
    }
    if (taken == PCAP_ERROR_BREAK) {
        // A break from the drain check alone returns this call's frames; a break with BreakLoop
        // requested, even alongside a drain, gives DispatchBroken.
        return drained_ && !breakRequested_.load() ? framesThisCall_ : DispatchBroken;
    }
    if (drained_ && taken > 0) {
        // libpcap returned the count instead of the break, so its break flag stays set until the
        // next call clears it.
        breakPending_ = true;
    }
    if (taken == 0) {
        // For an offline handle, 0 frames means the end of the file.
        return DispatchEnded;
    }
    if (taken < 0) {
        endText_ =
            "Reading stopped after frame " + std::to_string(frames_) + ": " + pcap_geterr(handle_);
        return DispatchEnded;
    }
    return taken;
}

void CaptureFileSource::BreakLoop() {
    // Set first, so a Dispatch that sees the break can tell it from its own drain stop.
    breakRequested_.store(true);
    pcap_breakloop(handle_);
}

double CaptureFileSource::Progress() const {
    if (size_ <= 0) {
        return -1;
    }
    const std::int64_t position = position_.load(std::memory_order_relaxed);
    // Example: 262144 bytes read of a 1048576-byte file give 0.25; the result is capped at 1.0.
    return position <= 0 ? 0.0 : std::min(1.0, static_cast<double>(position) / size_);
}

}  // namespace quillon
