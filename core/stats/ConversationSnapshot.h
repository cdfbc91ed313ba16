#pragma once
// The conversations as a window shows them at one moment: copied from the table, labelled with
// the names and programs of their ends, merged over ports or not, sorted by one column, with the
// row of other conversations apart; and, when asked for, the programs and hosts gathered from
// them. Prepared away from the window's thread, which only swaps one snapshot for the next.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stats/BoundedTable.h"
#include "core/stats/ConversationColumns.h"
#include "core/stats/HostTable.h"
#include "core/stats/ProgramTable.h"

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

// The column and direction one of the other tables is sorted by.
struct TableOrder {
    int Column = 0;
    bool Descending = false;
};

// What a window asks to be prepared.
struct ConversationRequest {
    ConversationOrder Order;
    bool Names = true;       // a name for each end, where one is known
    bool Processes = false;  // the programs behind each row (Process), and the programs table
    TableOrder ProgramsOrder{static_cast<int>(ProgramColumn::BytesOut), true};
    bool Hosts = false;  // the hosts table
    TableOrder HostsOrder{static_cast<int>(HostColumn::BytesTo), true};
};

// Labels of one row: indices into the snapshot's Texts, 0 for none.
struct ConversationLabels {
    std::uint32_t NameA = 0;
    std::uint32_t NameB = 0;
    std::uint32_t Process = 0;
};

struct LabelText {
    std::string Text;    // as a cell shows it
    std::string Detail;  // for a tooltip: where a name came from, a program's command line
};

struct ConversationSnapshot {
    std::vector<Conversation> Rows;     // in Order
    std::optional<Conversation> Other;  // what came for conversations beyond the limit
    std::size_t Limit = DefaultTableLimit;
    ConversationOrder Order;
    std::uint64_t Serial = 0;  // the request it answers
    // One beside each row, or none at all when no row has a label.
    std::vector<ConversationLabels> Labels;
    std::vector<LabelText> Texts{LabelText{}};  // what the labels name; [0] is empty
    ConversationRequest Request;                // what was asked for
    ProgramTable Programs;                      // when Request.Processes
    HostTable Hosts;                            // when Request.Hosts
};

// Merges `rows` over ports unless `order` splits by them, then sorts them by its column.
void ArrangeConversations(std::vector<Conversation>& rows, const ConversationOrder& order);

}  // namespace quillon
