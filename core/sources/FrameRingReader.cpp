/*
 * Consumer side of a frame ring. Drain walks records from its own index up to the producer's
 * Write, skipping the end gap and wrap records, checking each header copy, copying the datagram
 * out and handing it to the sink, then stores Read and wakes a producer waiting for room.
 * LoadWrite is the single gate on Write, and a fault stored by Fail sticks, so every later Drain,
 * MustWaitForFrames and FramesReady call reports damage or nothing to take.
 */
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
      own_(FrameRingMaxCaptured) {}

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
        // Bytes from the read position to the record area's end: size_ 4096 and read_ 8200 give
        // position 8 and rest 4088.
        const std::size_t rest = size_ - static_cast<std::size_t>(read_ % size_);
        const std::uint64_t available = write - read_;
        // No header fits in the last rest bytes, so the writer skipped them without a record; the
        // skip is taken only once Write covers it.
        if (rest < FrameRecordHeaderBytes) {
            if (available < rest) {
                Fail("a record ends inside the ring's last " + std::to_string(rest) + " bytes");
                break;
            }
            read_ += rest;
            continue;
        }
        if (available < FrameRecordHeaderBytes) {
            Fail("a record ends inside its header at " + std::to_string(read_));
            break;
        }
        const std::uint8_t* const record = records_ + (size_ - rest);
        // The header is copied once and only the copy is read: what is checked is what is used.
        FrameRecordHeader header;
        std::memcpy(&header, record, sizeof header);
        if (header.Flags == WrapRecord) {
            // A wrap record must fill exactly the bytes up to the end and be fully published.
            if (header.RecordBytes != rest || available < rest) {
                Fail("a wrap record of " + std::to_string(header.RecordBytes) + " bytes at " +
                     std::to_string(read_) + " does not end the ring");
                break;
            }
            read_ += rest;
            continue;
        }
        // For 100 captured bytes, RecordBytes must be (24 + 100 + 7) / 8 * 8 = 128, and the record
        // must fit both before the end and within what is published.
        if (header.Flags != 0 || header.CapturedBytes > FrameRingMaxCaptured ||
            header.RecordBytes != FrameRecordBytes(header.CapturedBytes) ||
            header.RecordBytes > rest || header.RecordBytes > available) {
            Fail("a record at " + std::to_string(read_) + " claims " +
                 std::to_string(header.CapturedBytes) + " bytes in " +
                 std::to_string(header.RecordBytes) + " with flags " +
                 std::to_string(header.Flags) + ", beyond what the ring holds there");
            break;
        }
        // The datagram's bytes, inside the bounds just checked, are copied once to where they
        // are kept and never read in the ring again: the producer may rewrite them meanwhile,
        // which changes nothing but the bytes copied, never a length read from the header's copy.
        const std::size_t captured = header.CapturedBytes;
        // own_ holds FrameRingMaxCaptured bytes, the most a checked header allows.
        std::uint8_t* room = landing_ != nullptr ? landing_->LandingRoom(captured) : nullptr;
        if (room == nullptr) {
            room = own_.data();
        }
        if (captured != 0) {
            std::memcpy(room, record + sizeof header, captured);
        }
        read_ += header.RecordBytes;
        ++taken.Frames;
        sink.TakeFrame(ByteView(room, captured), header.WireBytes, header.TimestampUs);
    }
    // After a fault Read is not stored, even for frames handed over earlier in this batch.
    if (Damaged()) {
        taken.Damaged = true;
        return taken;
    }
    if (read_ != start) {
        control_->Read.store(read_, std::memory_order_seq_cst);
        // Only the call whose exchange clears the mark signals, so one wait gets one wake.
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
