/*
 * Keeps one answer per address in a hash map, and each slot holds an iterator into a list of
 * addresses ordered from the one stored longest ago to the newest. Store moves a replaced address
 * to the end of the list, and when the cache is full it evicts the address at the front.
 */
#include "core/names/ReverseCache.h"

#include <utility>

namespace quillon {

ReverseCache::ReverseCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void ReverseCache::Store(const IpAddress& address, Entry entry) {
    const auto found = entries_.find(address);
    if (found != entries_.end()) {
        found->second.Answer = std::move(entry);
        // splice relinks the node in place, so the iterator kept in the slot stays valid.
        ages_.splice(ages_.end(), ages_, found->second.Age);
        return;
    }
    // Only a new address can evict, so a replacement never drops another answer.
    if (entries_.size() >= capacity_) {
        entries_.erase(ages_.front());
        ages_.pop_front();
        ++dropped_;
    }
    ages_.push_back(address);
    entries_.emplace(address, Slot{std::move(entry), std::prev(ages_.end())});
}

const ReverseCache::Entry* ReverseCache::Find(const IpAddress& address) const {
    const auto found = entries_.find(address);
    return found == entries_.end() ? nullptr : &found->second.Answer;
}

void ReverseCache::Clear() {
    entries_.clear();
    ages_.clear();
    dropped_ = 0;
}

}  // namespace quillon
