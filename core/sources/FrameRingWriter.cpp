#include "core/sources/FrameRingWriter.h"

#include <algorithm>
#include <cstring>

#include "core/sources/WakeEvent.h"

namespace quillon {

FrameRingWriter::FrameRingWriter(void* block, std::size_t blockBytes, const WakeEvent* consumerWake)
    : control_(static_cast<FrameRingControl*>(block)),
      records_(static_cast<std::uint8_t*>(block) + FrameRingControlBytes),
      size_(blockBytes - FrameRingControlBytes),
      // Half the ring at most: a record that must wrap then always fits into an empty ring.
      maxCaptured_(
          std::min(FrameRingMaxCaptured, size_ / 2 - FrameRecordHeaderBytes - FrameRecordAlign)),
      consumerWake_(consumerWake) {}

std::size_t FrameRingWriter::Needed(std::size_t capturedBytes) const {
    const std::size_t record = FrameRecordBytes(capturedBytes);
    const std::size_t rest = size_ - static_cast<std::size_t>(write_ % size_);
    return rest < FrameRecordHeaderBytes || record > rest ? rest + record : record;
}

bool FrameRingWriter::HasRoom(std::size_t needed) {
    if (Broken()) {
        return false;
    }
    if (size_ - (write_ - knownRead_) >= needed) {
        return true;
    }
    const std::uint64_t read = control_->Read.load(std::memory_order_seq_cst);
    // Unsigned: a read index beyond the write index shows as more than the ring holds.
    if (write_ - read > size_) {
        fault_ = "the consumer's read index " + std::to_string(read) +
                 " is out of range (write index " + std::to_string(write_) + ")";
        return false;
    }
    knownRead_ = read;
    return size_ - (write_ - knownRead_) >= needed;
}

FrameRingWriter::Appended FrameRingWriter::Append(ByteView datagram, std::size_t wireBytes,
                                                  std::int64_t timestampUs) {
    const ByteView kept = datagram.First(maxCaptured_);
    if (!HasRoom(Needed(kept.size()))) {
        return Broken() ? Appended::Broken : Appended::Full;
    }
    std::size_t position = static_cast<std::size_t>(write_ % size_);
    const std::size_t rest = size_ - position;
    const std::size_t recordBytes = FrameRecordBytes(kept.size());
    if (rest < FrameRecordHeaderBytes) {
        write_ += rest;  // too little for a header: the reader skips it too
        position = 0;
    } else if (recordBytes > rest) {
        const FrameRecordHeader wrap{static_cast<std::uint32_t>(rest), 0, 0, WrapRecord, 0};
        std::memcpy(records_ + position, &wrap, sizeof wrap);
        write_ += rest;
        position = 0;
    }
    const FrameRecordHeader header{
        static_cast<std::uint32_t>(recordBytes), static_cast<std::uint32_t>(kept.size()),
        static_cast<std::uint32_t>(std::min<std::size_t>(wireBytes, UINT32_MAX)), 0, timestampUs};
    std::memcpy(records_ + position, &header, sizeof header);
    if (!kept.empty()) {
        std::memcpy(records_ + position + sizeof header, kept.data(), kept.size());
    }
    write_ += recordBytes;
    return Appended::Yes;
}

void FrameRingWriter::Publish() {
    if (Broken()) {
        return;
    }
    // Sequentially consistent with the consumer's mark and its second look at Write: either it
    // sees these records, or this sees its mark and wakes it.
    control_->Write.store(write_, std::memory_order_seq_cst);
    if (control_->ConsumerWaiting.load(std::memory_order_seq_cst) != 0 &&
        control_->ConsumerWaiting.exchange(0, std::memory_order_seq_cst) != 0 &&
        consumerWake_ != nullptr) {
        consumerWake_->Signal();
    }
}

bool FrameRingWriter::MustWaitForRoom(std::size_t capturedBytes) {
    const std::size_t needed = Needed(std::min(capturedBytes, maxCaptured_));
    control_->ProducerWaiting.store(1, std::memory_order_seq_cst);
    return !HasRoom(needed) && !Broken();
}

}  // namespace quillon
