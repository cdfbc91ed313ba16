/*
 * Merges several capture files into one stream of frames in timestamp order. Open makes one
 * PcapReader per path and adds up the file sizes for progress. Drain primes every reader once,
 * then repeatedly pops the earliest waiting frame from a heap of file indexes, hands it to the
 * sink and refills that file through Advance. Each File holds the frame its reader read last, so a
 * file is in the heap only while a frame is waiting. A failing reader adds its text to endText_
 * and drops out.
 */
#include "core/sources/CaptureFileSetSource.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/sources/RegularFile.h"

namespace quillon {

namespace {

constexpr std::size_t ReadBufferBytes = 256 * 1024;

std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<CaptureFileSetSource> CaptureFileSetSource::Open(
    const std::vector<std::string>& paths, std::string& error, IpVersions versions) {
    std::unique_ptr<CaptureFileSetSource> source(new CaptureFileSetSource);
    source->files_.reserve(paths.size());
    for (const std::string& path : paths) {
        std::string refused;
        FILE* stream = OpenRegularFile(path, refused);
        if (stream == nullptr) {
            error = FileName(path) + ": " + refused;
            // A single failing path makes the whole set fail; readers already made are released
            // with `source`.
            return nullptr;
        }
        struct stat status {};
        const bool regular = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
        // stdio no longer takes its own lock for each call on this stream.
        __fsetlocking(stream, FSETLOCKING_BYCALLER);
        setvbuf(stream, nullptr, _IOFBF, ReadBufferBytes);
        std::string why;
        std::unique_ptr<PcapReader> reader = PcapReader::Open(stream, why, versions);
        if (!reader) {
            error = FileName(path) + ": " + why;
            return nullptr;
        }
        File& file = source->files_.emplace_back();
        file.Path = path;
        file.Reader = std::move(reader);
        // A stream that is not a regular file counts as size 0 and adds nothing to progress.
        file.Size = regular ? static_cast<std::int64_t>(status.st_size) : 0;
        source->totalSize_ += file.Size;
    }
    return source;
}

void CaptureFileSetSource::SetFilterExpression(const std::string& expression) {
    for (File& file : files_) {
        file.Reader->SetFilterExpression(expression);
    }
}

bool CaptureFileSetSource::Later::operator()(std::size_t a, std::size_t b) const {
    // The heap keeps its largest on top: "larger" is the later frame, so the earliest is taken
    // first, and of equal stamps the one of the file given first.
    const std::int64_t stampA = set->files_[a].TimestampUs;
    const std::int64_t stampB = set->files_[b].TimestampUs;
    // Ties go to the lower index: with equal stamps, Later(2, 0) is true, so file 0 is popped
    // first.
    return stampA != stampB ? stampA > stampB : a > b;
}

void CaptureFileSetSource::Advance(std::size_t index) {
    File& file = files_[index];
    // Read fills the File's Datagram, WireBytes and TimestampUs in place; only a new frame puts
    // the index back in the heap.
    switch (file.Reader->Read(file.Datagram, file.WireBytes, file.TimestampUs)) {
        case PcapReader::Next::Frame: {
            heap_.push_back(index);
            std::push_heap(heap_.begin(), heap_.end(), Later{this});
            return;
        }
        case PcapReader::Next::End:
            return;
        case PcapReader::Next::Failed:
            endText_ += (endText_.empty() ? "" : "\n") + FileName(file.Path) + ": " +
                        file.Reader->EndText();
            return;
    }
}

PacketSource::Drained CaptureFileSetSource::Drain(FrameSink& sink, int maxFrames) {
    Drained drained;
    // Readers are first read on the first Drain, not in Open.
    if (!started_) {
        started_ = true;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            Advance(i);
        }
    }
    // The frame limit and the interrupt flag are checked between frames, so one call stops after
    // at most maxFrames.
    while (drained.Frames < maxFrames && !interrupted_.load(std::memory_order_relaxed)) {
        if (heap_.empty()) {
            drained.Ended = true;
            break;
        }
        std::pop_heap(heap_.begin(), heap_.end(), Later{this});
        const std::size_t index = heap_.back();
        heap_.pop_back();
        const File& file = files_[index];
        // The sink takes the file's buffers before Advance overwrites them with the next frame.
        sink.TakeFrame(file.Datagram, file.WireBytes, file.TimestampUs);
        ++drained.Frames;
        Advance(index);
    }
    UpdatePosition();
    return drained;
}

void CaptureFileSetSource::UpdatePosition() {
    // With no sized file, the position is not tracked and Progress gives -1.
    if (totalSize_ <= 0) {
        return;
    }
    std::int64_t position = 0;
    for (const File& file : files_) {
        if (file.Size > 0) {
            const long at = std::ftell(file.Reader->Stream());
            // ftell is clamped to 0..Size, so an error result of -1 counts as 0.
            position += std::min<std::int64_t>(file.Size, at > 0 ? at : 0);
        }
    }
    position_.store(position, std::memory_order_relaxed);
}

double CaptureFileSetSource::Progress() const {
    if (totalSize_ <= 0) {
        return -1;
    }
    const std::int64_t position = position_.load(std::memory_order_relaxed);
    // Capped at 1.0.
    return std::min(1.0, static_cast<double>(position) / static_cast<double>(totalSize_));
}

}  // namespace quillon
