/*
 * Gathers the addresses of conversation rows into hosts and gives each host's cells, captions and
 * sort order. GatherHosts totals each address over all its rows, then walks the addresses in
 * sorted order into a BoundedTable keyed by HostKeyOps. Addresses sharing a name land in one row,
 * and an unnamed address gets a row of its own. HostCellText, HostLess and SortHosts then read the
 * finished rows.
 */
#include "core/stats/HostTable.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <unordered_map>

#include "core/stats/BoundedTable.h"
#include "core/util/Format.h"
#include "core/util/SipHash.h"

namespace quillon {

namespace {

// The order the Source cell lists a name's sources in, whatever order their bits were set.
constexpr NameSource AllSources[] = {NameSource::Dns, NameSource::Tls, NameSource::Http,
                                     NameSource::Reverse};

std::string Count(std::uint64_t value, CountStyle style) {
    if (style == CountStyle::Plain)
        return std::to_string(value);
    // GroupedDecimal takes a signed 64-bit value, so a count above INT64_MAX shows as INT64_MAX
    // rather than as a negative number.
    return GroupedDecimal(static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)));
}

// Name and Source have no figure and give 0, which is why HostCellText and HostLess handle them
// before they get here.
std::uint64_t Value(HostColumn column, const HostRow& row) {
    switch (column) {
        case HostColumn::PacketsTo:
            return row.PacketsTo;
        case HostColumn::BytesTo:
            return row.BytesTo;
        case HostColumn::PacketsFrom:
            return row.PacketsFrom;
        case HostColumn::BytesFrom:
            return row.BytesFrom;
        case HostColumn::Addresses:
            return row.AddressCount;
        default:
            return 0;
    }
}

// Rows found by their name, or by their one address when they have none.
struct HostKeyOps {
    // An unnamed row must hold an address; GatherHosts gives every probe exactly one.
    static std::uint64_t Hash(const HostRow& row) {
        // Names and addresses come from the traffic: keyed per run.
        if (!row.Name.empty())
            return TrafficHash(row.Name.data(), row.Name.size());
        return IpAddressHash()(row.Addresses.front());
    }
    // Named rows match on the name alone, whatever their addresses; unnamed rows match only on the
    // same first address.
    static bool Same(const HostRow& a, const HostRow& b) {
        return a.Name == b.Name && (!a.Name.empty() || a.Addresses.front() == b.Addresses.front());
    }
    // A named row starts with no addresses so GatherHosts can append each one it finds; an unnamed
    // row keeps its one address, the key it is found by.
    static HostRow Fresh(const HostRow& probe) {
        HostRow fresh;
        fresh.Name = probe.Name;
        if (probe.Name.empty())
            fresh.Addresses = probe.Addresses;
        return fresh;
    }
};

// Totals of one address over every conversation it is an end of; Name indexes the names passed to
// GatherHosts.
struct AddressCounts {
    std::uint32_t Name = 0;
    std::uint64_t PacketsTo = 0;
    std::uint64_t BytesTo = 0;
    std::uint64_t PacketsFrom = 0;
    std::uint64_t BytesFrom = 0;
};

}  // namespace

const char* HostColumnCaption(HostColumn column) {
    switch (column) {
        case HostColumn::Name:
            return "Name";
        case HostColumn::Source:
            return "Source";
        case HostColumn::Addresses:
            return "Addresses";
        case HostColumn::PacketsTo:
            return "Packets to";
        case HostColumn::BytesTo:
            return "Bytes to";
        case HostColumn::PacketsFrom:
            return "Packets from";
        case HostColumn::BytesFrom:
            return "Bytes from";
    }
    return "";
}

std::string HostCellText(HostColumn column, const HostRow& row, CountStyle style) {
    switch (column) {
        case HostColumn::Name:
            return row.Name;
        case HostColumn::Source: {
            std::string text;
            for (NameSource source : AllSources) {
                // The bit number is the NameSource value; each set bit adds its text,
                // comma-separated.
                if ((row.Sources & (1u << static_cast<unsigned>(source))) == 0)
                    continue;
                text += text.empty() ? "" : ", ";
                text += NameSourceText(source);
            }
            return text;
        }
        case HostColumn::Addresses: {
            std::string text;
            for (const IpAddress& address : row.Addresses) {
                text += text.empty() ? "" : ", ";
                text += IpAddressText(address);
            }
            // Among GatherHosts' rows, only Other has counted addresses but lists none, so it
            // shows the count alone.
            if (row.Addresses.empty() && row.AddressCount != 0)
                return Count(row.AddressCount, style) + " addresses";
            // A named host with 10 addresses lists the first 8 and adds " and 2 more".
            if (row.AddressCount > row.Addresses.size())
                text += " and " + Count(row.AddressCount - row.Addresses.size(), style) + " more";
            return text;
        }
        default:
            return Count(Value(column, row), style);
    }
}

bool HostLess(HostColumn column, const HostRow& a, const HostRow& b) {
    const auto firstAddress = [](const HostRow& row) {
        return row.Addresses.empty() ? IpAddress{} : row.Addresses.front();
    };
    // Count columns compare their figure and Source its bitmask; Name and Addresses go straight to
    // the tie-breaks below, so Addresses sorts by name and first address, not by how many there
    // are.
    switch (column) {
        case HostColumn::Name:
        case HostColumn::Addresses:
            break;
        case HostColumn::Source:
            if (a.Sources != b.Sources)
                return a.Sources < b.Sources;
            break;
        default:
            if (Value(column, a) != Value(column, b))
                return Value(column, a) < Value(column, b);
            break;
    }
    // Hosts without a name after those with one; then by name, then by address.
    if (a.Name.empty() != b.Name.empty())
        return b.Name.empty();
    if (a.Name != b.Name)
        return a.Name < b.Name;
    return firstAddress(a) < firstAddress(b);
}

HostTable GatherHosts(const std::vector<Conversation>& rows,
                      const std::vector<std::uint32_t>& nameA,
                      const std::vector<std::uint32_t>& nameB,
                      const std::vector<AddressName>& names, std::size_t limit) {
    // Per address first, so each address counts once under its host however many conversations
    // it has.
    std::unordered_map<IpAddress, AddressCounts, IpAddressHash> addresses;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Conversation& c = rows[i];
        AddressCounts& a = addresses[c.AddressA];
        // Each row overwrites the address's name index, so an address keeps the name from the last
        // row it is in; a row past nameA's size gives 0.
        a.Name = i < nameA.size() ? nameA[i] : 0;
        // End A sent what went A to B and received what went B to A; end B below gets the mirror
        // of it.
        a.PacketsFrom += c.PacketsAtoB;
        a.BytesFrom += c.BytesAtoB;
        a.PacketsTo += c.PacketsBtoA;
        a.BytesTo += c.BytesBtoA;
        AddressCounts& b = addresses[c.AddressB];
        b.Name = i < nameB.size() ? nameB[i] : 0;
        b.PacketsFrom += c.PacketsBtoA;
        b.BytesFrom += c.BytesBtoA;
        b.PacketsTo += c.PacketsAtoB;
        b.BytesTo += c.BytesAtoB;
    }
    // In address order, so each host lists its addresses sorted and the table is the same on
    // every run.
    std::vector<std::pair<IpAddress, AddressCounts>> sorted(addresses.begin(), addresses.end());
    addresses.clear();
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    BoundedTable<HostRow, HostKeyOps> table(limit);
    HostRow probe;
    for (const auto& [address, counts] : sorted) {
        // An index outside `names` counts as no name; only a non-empty name sets a Sources bit.
        const AddressName* name = counts.Name < names.size() ? &names[counts.Name] : nullptr;
        probe.Name = name != nullptr ? name->Name : std::string();
        probe.Addresses.assign(1, address);
        HostRow& row = table.RowFor(probe);
        if (name != nullptr && !name->Name.empty())
            row.Sources |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(name->Source));
        // The addresses come from a map and are unique, so an unnamed row meets its address once
        // and counts 1 (Fresh already listed it). A named row or the overflow row gains one count
        // per address and lists it only up to MaxHostAddressesShown, the overflow row never. For
        // example, three addresses under one name give AddressCount 3 with all three listed.
        if (row.Name.empty() && !table.IsOverflow(row)) {
            row.AddressCount = 1;
        } else {
            if (row.Addresses.size() < MaxHostAddressesShown && !table.IsOverflow(row))
                row.Addresses.push_back(address);
            ++row.AddressCount;
        }
        row.PacketsTo += counts.PacketsTo;
        row.BytesTo += counts.BytesTo;
        row.PacketsFrom += counts.PacketsFrom;
        row.BytesFrom += counts.BytesFrom;
    }
    HostTable gathered;
    gathered.Rows = table.Rows();
    if (table.Overflowed()) {
        // Other takes the caption as its name and drops its addresses, so its cell shows only its
        // count.
        gathered.Other = table.Overflow();
        gathered.Other->Name = OtherHostsText;
        gathered.Other->Addresses.clear();
    }
    return gathered;
}

void SortHosts(HostTable& table, HostColumn column, bool descending) {
    std::sort(table.Rows.begin(), table.Rows.end(),
              [column, descending](const HostRow& a, const HostRow& b) {
                  // Swapping the arguments for descending keeps HostLess a strict order.
                  return descending ? HostLess(column, b, a) : HostLess(column, a, b);
              });
}

}  // namespace quillon
