#pragma once
// The conversations of a capture: one row per address pair and protocol, optionally per port pair
// too, found through an open-addressing index of row numbers. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/Conversation.h"
#include "core/stats/StatsPacket.h"

namespace quillon {

class ConversationTable {
  public:
    explicit ConversationTable(bool splitPorts = true) : splitPorts_(splitPorts) {}

    bool SplitPorts() const { return splitPorts_; }
    // Counts `packet` in the row of its two ends (made on its first packet).
    void Add(const StatsPacket& packet);
    // Adds the figures of `row` to the row with its key (its ports dropped when this table does
    // not split by ports, the two ends swapped into order when that changes which end is A).
    void Merge(const Conversation& row);
    // Rows in the order of their first packet.
    const std::vector<Conversation>& Rows() const { return rows_; }
    std::size_t Size() const { return rows_.size(); }
    // Heap bytes the table holds: rows and index, reserved room included.
    std::size_t MemoryBytes() const;
    void Clear();

  private:
    // Row of the key in `probe` (counts not used), made empty when it is new.
    Conversation& RowFor(const Conversation& probe);
    void Grow();
    std::size_t Slot(const Conversation& key) const;

    bool splitPorts_;
    std::vector<Conversation> rows_;
    std::vector<std::uint32_t> index_;  // row number + 1 per slot, 0 for a free slot
    std::size_t last_ = 0;              // the row counted last
};

// The rows of `rows` with their ports dropped, merged per address pair and protocol.
std::vector<Conversation> MergePorts(const std::vector<Conversation>& rows);

}  // namespace quillon
