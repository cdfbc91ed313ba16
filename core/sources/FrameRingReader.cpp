#include "core/sources/FrameRingReader.h"

#include <algorithm>
#include <cstring>

#include "core/sources/WakeEvent.h"

namespace quillon {

FrameRingReader::FrameRingReader(void* block, std::size_t blockBytes, const WakeEvent* producerWake)
    : control_(static_cast<FrameRingControl*>(block)),
      records_(static_cast<const std::uint8_t*>(block) + FrameRingControlBytes),
      size_(blockBytes - FrameRingControlBytes),
      producerWake_(producerWake),
      copy_(CopyBytes) {}

bool FrameRingReader::Fail(std::string fault) {
    fault_ = std::move(fault);
    return false;
}

bool FrameRingReader::LoadWrite(std::uint64_t& write) {
    if (Damaged()) {
        return false;
    }
    write = control_->Write.load(std::memory_order_seq_cst);
    // Unsigned: an index behind this side's shows as more than the ring holds.
    if (write - read_ > size_) {
        return Fail("write index " + std::to_string(write) + " out of range (read index " +
                    std::to_string(read_) + ")");
    }
    return true;
}

const std::uint8_t* FrameRingReader::Copied(std::uint64_t from, std::size_t bytes,
                                            std::uint64_t write) {
    if (from >= copiedFrom_ && from - copiedFrom_ + bytes <= copiedBytes_) {
        return copy_.data() + (from - copiedFrom_);
    }
    const std::size_t position = static_cast<std::size_t>(from % size_);
    const std::size_t bytesHere =
        std::min<std::uint64_t>({copy_.size(), size_ - position, write - from});
    if (bytes > bytesHere) {
        return nullptr;
    }
    std::memcpy(copy_.data(), records_ + position, bytesHere);
    copiedFrom_ = from;
    copiedBytes_ = bytesHere;
    return copy_.data();
}

FrameRingReader::Taken FrameRingReader::Drain(FrameSink& sink, int maxFrames,
                                              const std::atomic<bool>& stop) {
    Taken taken;
    std::uint64_t write = 0;
    if (!LoadWrite(write)) {
        taken.Damaged = true;
        return taken;
    }
    const std::uint64_t start = read_;
    while (read_ != write && taken.Frames < maxFrames && !stop.load(std::memory_order_relaxed)) {
        const std::size_t rest = size_ - static_cast<std::size_t>(read_ % size_);
        const std::uint64_t available = write - read_;
        if (rest < FrameRecordHeaderBytes) {
            if (available < rest) {
                Fail("a record ends inside the ring's last " + std::to_string(rest) + " bytes");
                break;
            }
            read_ += rest;
            continue;
        }
        const std::uint8_t* record = Copied(read_, FrameRecordHeaderBytes, write);
        if (record == nullptr) {
            Fail("a record ends inside its header at " + std::to_string(read_));
            break;
        }
        // Read from the copy: what is checked is what is used.
        FrameRecordHeader header;
        std::memcpy(&header, record, sizeof header);
        if (header.Flags == WrapRecord) {
            if (header.RecordBytes != rest || available < rest) {
                Fail("a wrap record of " + std::to_string(header.RecordBytes) + " bytes at " +
                     std::to_string(read_) + " does not end the ring");
                break;
            }
            read_ += rest;
            continue;
        }
        if (header.Flags != 0 || header.CapturedBytes > FrameRingMaxCaptured ||
            header.RecordBytes != FrameRecordBytes(header.CapturedBytes) ||
            (record = Copied(read_, header.RecordBytes, write)) == nullptr) {
            Fail("a record at " + std::to_string(read_) + " claims " +
                 std::to_string(header.CapturedBytes) + " bytes in " +
                 std::to_string(header.RecordBytes) + " with flags " +
                 std::to_string(header.Flags) + ", beyond what the ring holds there");
            break;
        }
        read_ += header.RecordBytes;
        ++taken.Frames;
        sink.TakeFrame(ByteView(record + sizeof header, header.CapturedBytes), header.WireBytes,
                       header.TimestampUs);
    }
    if (Damaged()) {
        taken.Damaged = true;
        return taken;
    }
    if (read_ != start) {
        control_->Read.store(read_, std::memory_order_seq_cst);
        if (control_->ProducerWaiting.load(std::memory_order_seq_cst) != 0 &&
            control_->ProducerWaiting.exchange(0, std::memory_order_seq_cst) != 0 &&
            producerWake_ != nullptr) {
            producerWake_->Signal();
        }
    }
    return taken;
}

bool FrameRingReader::MustWaitForFrames() {
    control_->ConsumerWaiting.store(1, std::memory_order_seq_cst);
    std::uint64_t write = 0;
    return LoadWrite(write) && write == read_;
}

bool FrameRingReader::FramesReady() {
    std::uint64_t write = 0;
    return LoadWrite(write) && write != read_;
}

}  // namespace quillon
