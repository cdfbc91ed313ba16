/*
 * Wraps one PcapReader over a stdio stream as a packet source. Open opens the path. Read prepares
 * the stream for one reading thread with a large buffer and hands it to PcapReader. Drain pulls
 * frames from the reader into the sink in batches. Progress compares the stream position, stored
 * after each batch, with the size taken when the stream was read.
 */
#include "core/sources/CaptureFileSource.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/sources/RegularFile.h"

namespace quillon {

namespace {

constexpr std::size_t ReadBufferBytes = 256 * 1024;

// Size in bytes of the regular file behind the stream. It is -1 for a pipe, a device or a failed
// fstat, and Progress then reports -1.
std::int64_t StreamSize(FILE* stream) {
    struct stat status {};
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

}  // namespace

// Opens the file and its header fully, then drops the source at once; a readable file whose header
// PcapReader refuses counts as no capture file.
bool IsCaptureFile(const std::string& path) {
    std::string error;
    return CaptureFileSource::Open(path, error) != nullptr;
}

CaptureFileSource::CaptureFileSource(std::unique_ptr<PcapReader> reader, std::int64_t size)
    : reader_(std::move(reader)), size_(size) {}

std::unique_ptr<CaptureFileSource> CaptureFileSource::Open(const std::string& path,
                                                           std::string& error,
                                                           IpVersions versions) {
    FILE* stream = OpenRegularFile(path, error);
    if (stream == nullptr) {
        return nullptr;
    }
    return Read(stream, error, versions);
}

std::unique_ptr<CaptureFileSource> CaptureFileSource::Read(FILE* stream, std::string& error,
                                                           IpVersions versions) {
    const std::int64_t size = StreamSize(stream);
    // Only the worker reads the stream: no lock per read, and few large reads of the file.
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    setvbuf(stream, nullptr, _IOFBF, ReadBufferBytes);
    std::unique_ptr<PcapReader> reader = PcapReader::Open(stream, error, versions);
    if (!reader) {
        return nullptr;
    }
    return std::unique_ptr<CaptureFileSource>(new CaptureFileSource(std::move(reader), size));
}

PacketSource::Drained CaptureFileSource::Drain(FrameSink& sink, int maxFrames) {
    Drained drained;
    ByteView datagram;
    std::size_t wireBytes = 0;
    std::int64_t timestampUs = 0;
    // A batch stops at maxFrames, at an interrupt, or at the reader's first result that is not a
    // frame, which ends the source; an interrupt alone returns with Ended false.
    while (drained.Frames < maxFrames && !interrupted_.load(std::memory_order_relaxed)) {
        const PcapReader::Next next = reader_->Read(datagram, wireBytes, timestampUs);
        if (next != PcapReader::Next::Frame) {
            drained.Ended = true;
            break;
        }
        ++drained.Frames;
        sink.TakeFrame(datagram, wireBytes, timestampUs);
    }
    // Stored once per batch, not per frame, and atomically, so Progress can read it while Drain
    // runs; an empty or unsized file skips it.
    if (size_ > 0) {
        position_.store(static_cast<std::int64_t>(std::ftell(reader_->Stream())),
                        std::memory_order_relaxed);
    }
    return drained;
}

double CaptureFileSource::Progress() const {
    if (size_ <= 0) {
        return -1;
    }
    const std::int64_t position = position_.load(std::memory_order_relaxed);
    // Example: 1,000,000 bytes read of 4,000,000 gives 0.25. A position past the size is capped at
    // 1, and a failed ftell's -1 reads as 0.
    return position <= 0 ? 0.0 : std::min(1.0, static_cast<double>(position) / size_);
}

}  // namespace quillon
