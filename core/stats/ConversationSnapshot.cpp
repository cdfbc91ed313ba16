#include "core/stats/ConversationSnapshot.h"

#include <algorithm>

#include "core/stats/ConversationTable.h"

namespace quillon {

void ArrangeConversations(std::vector<Conversation>& rows, const ConversationOrder& order) {
    if (!order.SplitPorts)
        MergePorts(rows);
    const ConversationColumn column = order.Column;
    const auto less = [column, descending = order.Descending](const Conversation& a,
                                                              const Conversation& b) {
        return descending ? ConversationLess(column, b, a) : ConversationLess(column, a, b);
    };
    // Rows merged over ports come sorted by their ends; one pass is cheaper than sorting them
    // again.
    if (!std::is_sorted(rows.begin(), rows.end(), less))
        std::sort(rows.begin(), rows.end(), less);
}

}  // namespace quillon
