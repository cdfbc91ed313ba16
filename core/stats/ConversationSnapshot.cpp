#include "core/stats/ConversationSnapshot.h"

#include <algorithm>

#include "core/stats/ConversationTable.h"

namespace quillon {

void ArrangeConversations(std::vector<Conversation>& rows, const ConversationOrder& order) {
    if (!order.SplitPorts)
        MergePorts(rows);
    const ConversationColumn column = order.Column;
    if (order.Descending)
        std::sort(rows.begin(), rows.end(), [column](const Conversation& a, const Conversation& b) {
            return ConversationLess(column, b, a);
        });
    else
        std::sort(rows.begin(), rows.end(), [column](const Conversation& a, const Conversation& b) {
            return ConversationLess(column, a, b);
        });
}

}  // namespace quillon
