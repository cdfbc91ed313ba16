#pragma once
// The conversations as a window shows them at one moment: copied from the table, merged over
// ports or not, sorted by one column, with the row of other conversations apart. Prepared away
// from the window's thread, which only swaps one snapshot for the next.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/stats/BoundedTable.h"
#include "core/stats/ConversationColumns.h"

namespace quillon {

struct ConversationOrder {
    bool SplitPorts = true;  // one row per port pair, or merged per address pair and protocol
    ConversationColumn Column = ConversationColumn::First;
    bool Descending = false;

    bool operator==(const ConversationOrder& other) const {
        return SplitPorts == other.SplitPorts && Column == other.Column &&
               Descending == other.Descending;
    }
    bool operator!=(const ConversationOrder& other) const { return !(*this == other); }
};

struct ConversationSnapshot {
    std::vector<Conversation> Rows;     // in Order
    std::optional<Conversation> Other;  // what came for conversations beyond the limit
    std::size_t Limit = DefaultTableLimit;
    ConversationOrder Order;
    std::uint64_t Serial = 0;  // the request it answers
};

// Merges `rows` over ports unless `order` splits by them, then sorts them by its column.
void ArrangeConversations(std::vector<Conversation>& rows, const ConversationOrder& order);

}  // namespace quillon
