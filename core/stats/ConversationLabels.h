#pragma once
// The labels of the conversations a window shows: the name of each end (learned from the capture,
// or from a reverse look-up) and the local programs behind them, found for the rows per port
// pair, kept with the rows as they are merged over ports and sorted, and gathered into the
// programs and hosts tables.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/names/NameTable.h"
#include "core/processes/ConversationEnds.h"
#include "core/stats/ConversationSnapshot.h"

namespace quillon {

class ProcessAttribution;
class ReverseNames;

// Where the labels come from while a snapshot is prepared; each may be missing.
struct LabelSources {
    // Null: this capture has no programs (a file, another machine's stream), shown as "—".
    const ProcessAttribution* Owners = nullptr;
    const NameTable* Names = nullptr;
    const ReverseNames* Reverse = nullptr;
};

// What a capture without programs shows in their place.
inline constexpr const char* NoProgramText = "\u2014";

// The name of `address`: the one learned from the capture, else the one a reverse look-up gave;
// nothing when neither is known.
std::optional<HostName> NameOf(const IpAddress& address, const NameTable* names,
                               const ReverseNames* reverse);

// The ends of a row as the owner lookup keys its results: end A first.
ConversationEnds EndsOf(const Conversation& row);

// The ends of one packet in the order its conversation row has them (the lower address and port
// first); `*sourceIsB` tells whether the packet's source is the row's end B.
ConversationEnds PacketEnds(std::uint8_t protocol, const IpAddress& source,
                            std::uint16_t sourcePort, const IpAddress& destination,
                            std::uint16_t destPort, bool* sourceIsB);

// Labels the rows of `snapshot` (per port pair, as copied from a table) as its Request asks,
// gathers the programs and the hosts when asked, then merges the rows over ports unless its Order
// splits by them, and sorts them by the Order's column, labels and all.
void PrepareConversations(ConversationSnapshot& snapshot, const LabelSources& sources);

// Text of one cell of `row` (the row of other conversations is the one after Rows), counts in
// `style`.
std::string SnapshotCellText(const ConversationSnapshot& snapshot, std::size_t row,
                             ConversationColumn column, CountStyle style = CountStyle::Grouped);
// The detail of a label cell, for its tooltip ("Learned from DNS", a command line); empty for
// other cells.
std::string SnapshotCellDetail(const ConversationSnapshot& snapshot, std::size_t row,
                               ConversationColumn column);

}  // namespace quillon
