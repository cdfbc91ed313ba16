/*
 * Runs a shared compiled program over packets of the store, by number. RunSlice walks next_ from
 * first_ to last_ in slices limited by time, and appends each answer to passing_. Passes reuses
 * those answers, and runs the program afresh for other numbers.
 */
#include "core/filters/StoredPacketFilter.h"

#include <pcap/pcap.h>

#include "core/store/PacketStore.h"

namespace quillon {

int StoredDatagramLinkType() {
    return DLT_RAW;
}

StoredPacketFilter::StoredPacketFilter(std::shared_ptr<const FilterProgram> program,
                                       std::int32_t first, std::int32_t last)
    : program_(std::move(program)), first_(first), last_(last), next_(first) {
    if (last_ >= first_) {
        passing_.reserve(static_cast<std::size_t>(last_ - first_) + 1);
    }
}

bool StoredPacketFilter::RunOn(const PacketStore& store, std::int32_t number) {
    TPacketRecord record;
    if (!store.ReadPacket(number, record, buffer_)) {
        return false;
    }
    // The length read serves as both the captured and the wire length.
    return program_->Matches(ByteView(buffer_.data(), buffer_.size()), buffer_.size());
}

bool StoredPacketFilter::RunSlice(const PacketStore& store, std::chrono::microseconds budget) {
    const auto until = std::chrono::steady_clock::now() + budget;
    while (next_ <= last_) {
        // The clock is read once per few hundred packets; a packet takes well under a microsecond.
        for (int i = 0; i < 256 && next_ <= last_; ++i, ++next_) {
            passing_.push_back(RunOn(store, next_));
        }
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    return Done();
}

bool StoredPacketFilter::Passes(const PacketStore& store, std::int32_t number) {
    // Only numbers already run are looked up. Any other number runs the program now, and its
    // answer is not kept.
    if (number >= first_ && number < next_) {
        return passing_[static_cast<std::size_t>(number - first_)];
    }
    return RunOn(store, number);
}

void StoredPacketFilter::ForgetAnswers() {
    passing_.clear();
    next_ = first_;
    // With last_ below first_, Done is true and the lookup range is empty, so every later Passes
    // call runs the program again.
    last_ = first_ - 1;
}

}  // namespace quillon
