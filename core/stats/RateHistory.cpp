#include "core/stats/RateHistory.h"

#include <algorithm>

namespace quillon {

namespace {

// Rounds down, also for negative values (stamps before 1970).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void AddInto(RateSample& into, const RateSample& from) {
    for (int d = 0; d < DirectionClassCount; ++d) {
        into.Packets[d] += from.Packets[d];
        into.Bytes[d] += from.Bytes[d];
    }
}

}  // namespace

RateHistory::RateHistory(std::size_t maxBuckets)
    : maxBuckets_(std::max<std::size_t>(2, maxBuckets)) {}

void RateHistory::Clear() {
    buckets_ = {};
    width_ = 1;
    first_ = 0;
}

void RateHistory::Add(std::int64_t second, int direction, std::uint64_t packets,
                      std::uint64_t bytes) {
    if (direction < 0 || direction >= DirectionClassCount)
        return;
    RateSample& bucket = BucketOf(second);
    bucket.Packets[direction] += packets;
    bucket.Bytes[direction] += bytes;
}

void RateHistory::AddSample(std::int64_t second, const RateSample& sample) {
    AddInto(BucketOf(second), sample);
}

RateSample& RateHistory::BucketOf(std::int64_t second) {
    if (buckets_.empty()) {
        first_ = FloorDiv(second, width_) * width_;
        buckets_.resize(1);
    }
    for (;;) {
        const std::int64_t start = FloorDiv(second, width_) * width_;
        // Whole buckets between the first and the one of `second`: negative before the first.
        const std::int64_t offset = (start - first_) / width_;
        const std::int64_t size = static_cast<std::int64_t>(buckets_.size());
        const std::int64_t wanted = offset < 0 ? size - offset : std::max(size, offset + 1);
        if (wanted <= static_cast<std::int64_t>(maxBuckets_)) {
            if (offset < 0) {
                buckets_.insert(buckets_.begin(), static_cast<std::size_t>(-offset), RateSample{});
                first_ = start;
                return buckets_.front();
            }
            if (offset >= size)
                buckets_.resize(static_cast<std::size_t>(offset + 1));
            return buckets_[static_cast<std::size_t>(offset)];
        }
        Widen();
    }
}

void RateHistory::Widen() {
    const std::int64_t width = width_ * 2;
    const std::int64_t first = FloorDiv(first_, width) * width;
    // The first old bucket lands in the second half of a new one when the old start was not a
    // multiple of the new width.
    const std::size_t shift = first == first_ ? 0 : 1;
    std::deque<RateSample> merged((buckets_.size() + shift + 1) / 2);
    for (std::size_t i = 0; i < buckets_.size(); ++i)
        AddInto(merged[(i + shift) / 2], buckets_[i]);
    buckets_ = std::move(merged);
    width_ = width;
    first_ = first;
}

}  // namespace quillon
