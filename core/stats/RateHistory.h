#pragma once
// What a capture recorded per second, in buckets of a whole number of seconds: at most a set
// number of buckets, their width doubling (neighbours merged) whenever a second falls outside, so
// a capture file whose stamps span years, or a capture that runs for months, costs no more than
// the limit. Seconds may come in any order. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "core/stats/RateSample.h"

namespace quillon {

class RateHistory {
  public:
    // A day of seconds before the first merge; 3 MiB.
    static constexpr std::size_t DefaultMaxBuckets = 1 << 16;

    explicit RateHistory(std::size_t maxBuckets = DefaultMaxBuckets);

    // Adds `packets` and `bytes` of direction class `direction` (0..2; others are ignored) to
    // second `second`.
    void Add(std::int64_t second, int direction, std::uint64_t packets, std::uint64_t bytes);
    // Adds a whole second's sample to second `second`.
    void AddSample(std::int64_t second, const RateSample& sample);

    // Buckets from FirstSecond() on, each Width() seconds wide, quiet ones included.
    const std::deque<RateSample>& Buckets() const { return buckets_; }
    std::int64_t Width() const { return width_; }
    std::int64_t FirstSecond() const { return first_; }
    bool Empty() const { return buckets_.empty(); }
    void Clear();

  private:
    // Makes room for `second` and gives its bucket.
    RateSample& BucketOf(std::int64_t second);
    void Widen();

    std::size_t maxBuckets_;
    std::deque<RateSample> buckets_;  // a deque, so seconds before the first cost no move
    std::int64_t width_ = 1;
    std::int64_t first_ = 0;  // a multiple of width_
};

}  // namespace quillon
