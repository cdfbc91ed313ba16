#pragma once
// The hosts of a capture: the addresses of its conversations gathered under the name each one
// has (an address without a name is a host of its own), with the packets and bytes sent to and
// from them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/names/HostName.h"
#include "core/stats/Conversation.h"
#include "core/stats/ConversationColumns.h"
#include "core/util/IpAddress.h"

namespace quillon {

struct HostRow {
    std::string Name;                  // empty for an address without a name
    std::uint8_t Sources = 0;          // bit (1 << NameSource) for each source of the name
    std::vector<IpAddress> Addresses;  // sorted; the first MaxHostAddressesShown of them
    std::uint64_t AddressCount = 0;
    std::uint64_t PacketsTo = 0;  // sent to the host
    std::uint64_t BytesTo = 0;
    std::uint64_t PacketsFrom = 0;  // sent by the host
    std::uint64_t BytesFrom = 0;
};

inline constexpr std::size_t MaxHostAddressesShown = 8;

enum class HostColumn { Name = 0, Source, Addresses, PacketsTo, BytesTo, PacketsFrom, BytesFrom };
inline constexpr int HostColumnCount = 7;

const char* HostColumnCaption(HostColumn column);
// Caption of the row that gathers the hosts beyond the table's limit.
inline constexpr const char* OtherHostsText = "Other hosts";

// Text of one cell: the name, its sources ("DNS, TLS"), the addresses ("198.18.0.5, 198.18.0.6",
// and " and N more" beyond those shown), counts in `style`.
std::string HostCellText(HostColumn column, const HostRow& row,
                         CountStyle style = CountStyle::Grouped);

// Whether `a` sorts before `b` by `column`; named hosts by name, ties by the first address.
bool HostLess(HostColumn column, const HostRow& a, const HostRow& b);

struct HostTable {
    std::vector<HostRow> Rows;
    std::optional<HostRow> Other;  // the hosts beyond the limit
};

// A name known for one address of a conversation.
struct AddressName {
    std::string Name;  // empty: none
    NameSource Source = NameSource::Dns;
};

// The hosts of `rows` (one name per end in `nameA` and `nameB`, indices into `names`; 0 for
// none), at most `limit` of them.
HostTable GatherHosts(const std::vector<Conversation>& rows,
                      const std::vector<std::uint32_t>& nameA,
                      const std::vector<std::uint32_t>& nameB,
                      const std::vector<AddressName>& names, std::size_t limit);

// Sorts `table`'s rows by `column`.
void SortHosts(HostTable& table, HostColumn column, bool descending);

}  // namespace quillon
