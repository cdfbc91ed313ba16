#pragma once
// A map with a cap on its entries: inserting beyond the cap drops the oldest entry first and counts
// it. "Oldest" is by insertion; replacing a value keeps the entry's place.

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

namespace quillon {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class BoundedMap {
  public:
    // At most `cap` entries (at least 1).
    explicit BoundedMap(std::size_t cap) : cap_(cap == 0 ? 1 : cap) {}

    std::size_t size() const { return map_.size(); }
    std::size_t Cap() const { return cap_; }
    // Entries dropped to make room, since construction or the last Clear.
    std::uint64_t Dropped() const { return dropped_; }

    // The value under `key`, or nullptr.
    Value* Find(const Key& key) {
        const auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second.value;
    }
    const Value* Find(const Key& key) const {
        const auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second.value;
    }

    // Sets the value under `key`, dropping the oldest entry first when a new key finds the map
    // full.
    Value& Put(const Key& key, Value value) {
        if (const auto it = map_.find(key); it != map_.end()) {
            it->second.value = std::move(value);
            return it->second.value;
        }
        if (map_.size() >= cap_) {
            map_.erase(order_.front());
            order_.pop_front();
            ++dropped_;
        }
        order_.push_back(key);
        auto placed = map_.emplace(key, Slot{std::move(value), std::prev(order_.end())});
        return placed.first->second.value;
    }

    void Erase(const Key& key) {
        const auto it = map_.find(key);
        if (it == map_.end())
            return;
        order_.erase(it->second.place);
        map_.erase(it);
    }

    // Erases every entry for which `drop(key, value)` is true.
    template <typename Predicate>
    void EraseIf(Predicate drop) {
        for (auto it = map_.begin(); it != map_.end();) {
            if (drop(it->first, it->second.value)) {
                order_.erase(it->second.place);
                it = map_.erase(it);
            } else {
                ++it;
            }
        }
    }

    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const auto& [key, slot] : map_)
            visit(key, slot.value);
    }

    void Clear() {
        map_.clear();
        order_.clear();
        dropped_ = 0;
    }

  private:
    struct Slot {
        Value value;
        typename std::list<Key>::iterator place;
    };

    std::size_t cap_;
    std::uint64_t dropped_ = 0;
    std::list<Key> order_;  // oldest first
    std::unordered_map<Key, Slot, Hash> map_;
};

}  // namespace quillon
