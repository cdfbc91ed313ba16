#pragma once
// The answers of reverse look-ups, each kept until it expires: names, and negative answers too, so
// an address without a name is not asked again and again. Bounded: beyond its capacity the answer
// stored longest ago is dropped (and counted). Not thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "core/names/AddressHash.h"
#include "core/util/IpAddress.h"

namespace quillon {

enum class ReverseState : std::uint8_t {
    Unknown,  // never asked, or forgotten
    Pending,  // queued or asked, no answer yet
    Refused,  // not asked: too many look-ups waiting, or look-ups stopped
    Named,    // the resolver gave a name
    NoName,   // the resolver says there is none (NXDOMAIN, no PTR record, or no host name)
    Failed,   // no answer: time-out, server failure, refused
};

struct ReverseAnswer {
    IpAddress Address;
    ReverseState State = ReverseState::Unknown;
    std::string Name;  // for Named; while Pending, the name of an expired answer, if any
};

class ReverseCache {
  public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        ReverseState State = ReverseState::Unknown;
        std::string Name;
        Clock::time_point Expires;
    };

    // A cache of at most `capacity` answers (at least one).
    explicit ReverseCache(std::size_t capacity);

    // Keeps `entry` for `address`, replacing what it had; a full cache drops the answer stored
    // longest ago.
    void Store(const IpAddress& address, Entry entry);
    // The answer kept for `address`, expired or not; null when there is none.
    const Entry* Find(const IpAddress& address) const;
    void Clear();

    std::size_t Size() const { return entries_.size(); }
    std::uint64_t Dropped() const { return dropped_; }

  private:
    struct Slot {
        Entry Answer;
        std::list<IpAddress>::iterator Age;
    };

    std::size_t capacity_;
    std::unordered_map<IpAddress, Slot, AddressHash> entries_;
    std::list<IpAddress> ages_;  // oldest first
    std::uint64_t dropped_ = 0;
};

}  // namespace quillon
