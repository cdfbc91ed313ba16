#pragma once
// The owners found, by conversation, with a cap on rows: a new row beyond it drops the oldest
// (counted). Lean on purpose, as it may hold as many rows as the conversation table: the key, two
// shared owners and one pointer of order per row.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "core/processes/ConversationEnds.h"
#include "core/processes/Owner.h"

namespace quillon {

class OwnerTable {
  public:
    explicit OwnerTable(std::size_t cap) : cap_(cap == 0 ? 1 : cap) {}

    std::size_t size() const { return rows_.size(); }
    std::uint64_t Dropped() const { return dropped_; }

    const ConversationOwners* Find(const ConversationEnds& ends) const {
        const auto it = rows_.find(ends);
        return it == rows_.end() ? nullptr : &it->second;
    }

    void Put(const ConversationEnds& ends, ConversationOwners owners) {
        if (const auto it = rows_.find(ends); it != rows_.end()) {
            it->second = std::move(owners);
            return;
        }
        if (rows_.size() >= cap_) {
            rows_.erase(*order_.front());
            order_.pop_front();
            ++dropped_;
        }
        // Keys live in the map's nodes, which never move, so the order list can point at them.
        const auto placed = rows_.emplace(ends, std::move(owners)).first;
        order_.push_back(&placed->first);
    }

    void Clear() {
        rows_.clear();
        order_.clear();
        dropped_ = 0;
    }

  private:
    std::size_t cap_;
    std::uint64_t dropped_ = 0;
    std::unordered_map<ConversationEnds, ConversationOwners, ConversationEndsHash> rows_;
    std::deque<const ConversationEnds*> order_;  // oldest first
};

}  // namespace quillon
