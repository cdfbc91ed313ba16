#pragma once
// The conversations of a capture: one row per address pair and protocol, optionally per port pair
// too, at most a set number of rows; what comes for conversations beyond them is counted in one
// row of other conversations. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stats/BoundedTable.h"
#include "core/stats/Conversation.h"
#include "core/stats/StatsPacket.h"

namespace quillon {

struct ConversationKeyOps {
    static std::uint64_t Hash(const Conversation& key);
    static bool Same(const Conversation& a, const Conversation& b) { return a.SameKey(b); }
    static Conversation Fresh(const Conversation& probe);
};

class ConversationTable {
  public:
    explicit ConversationTable(bool splitPorts = true, std::size_t limit = DefaultTableLimit)
        : splitPorts_(splitPorts), rows_(limit) {}

    bool SplitPorts() const { return splitPorts_; }
    // Counts `packet` in the row of its two ends (made on its first packet), or in the row of
    // other conversations when the table is full.
    void Add(const StatsPacket& packet);
    // Adds the figures of `row` to the row with its key (its ports dropped when this table does
    // not split by ports, the two ends swapped into order when that changes which end is A).
    void Merge(const Conversation& row);
    // Rows in the order of their first packet; the row of other conversations is not among them.
    const std::vector<Conversation>& Rows() const { return rows_.Rows(); }
    std::size_t Size() const { return rows_.Size(); }
    std::size_t Limit() const { return rows_.Limit(); }
    // What came for conversations beyond the limit (its key is empty); nothing when none did.
    const Conversation* Other() const { return rows_.Overflowed() ? &rows_.Overflow() : nullptr; }
    // Heap bytes the table holds: rows and index, reserved room included.
    std::size_t MemoryBytes() const { return rows_.MemoryBytes(); }
    // Slots the look-ups passed over (BoundedTable::Collisions).
    std::uint64_t Collisions() const { return rows_.Collisions(); }
    // Forgets every row; the limit stays.
    void Clear();

  private:
    bool splitPorts_;
    BoundedTable<Conversation, ConversationKeyOps> rows_;
    // The row counted last, tried first for the next packet; NoRow when none is.
    static constexpr std::size_t NoRow = static_cast<std::size_t>(-1);
    std::size_t last_ = NoRow;
};

// Puts the lower (address, port) end of `row` first, its counts with it; true when that swapped
// the two ends.
bool OrderEnds(Conversation& row);

// Drops the ports of every row and merges the rows that then share their key (address pair and
// protocol), in place; the order of the rows is not kept.
void MergePorts(std::vector<Conversation>& rows);

}  // namespace quillon
