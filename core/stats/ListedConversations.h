#pragma once
// The conversations of the stored packets that the packet list shows (capture to memory), kept up
// to date a packet at a time as the store grows; with the newest kept, of the packets it found in
// memory.

#include <cstdint>
#include <vector>

#include "core/settings/FilterSettings.h"
#include "core/stats/ConversationTable.h"

namespace quillon {

class PacketStore;

class ListedConversations {
  public:
    // Adds the packets stored since the last call that pass `view` (protocol stage included) and
    // gives the table, at most `limit` rows. Starts over when the capture (`generation`), the
    // view, the port split, the limit or the store (fewer packets than seen) changed.
    const ConversationTable& Update(const PacketStore& store, const FilterSettings& view,
                                    bool splitPorts, std::uint64_t generation, std::size_t limit);

  private:
    ConversationTable table_{true};
    FilterSettings view_;
    std::uint64_t generation_ = 0;
    std::int32_t walked_ = 0;  // packets looked at since the start
    std::int64_t zoneOffsetUs_ = 0;
    bool started_ = false;
};

}  // namespace quillon
