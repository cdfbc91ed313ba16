/*
 * Builds the Programs table from conversations and their owners. GatherPrograms folds each end of
 * every conversation into one row per owner text, through a BoundedTable keyed by ProgramKeyOps,
 * and moves what lies beyond the limit into Other. ProgramCellText, ProgramLess and SortPrograms
 * then read the same counters through Value, so display, sorting and CSV export agree on what each
 * column holds.
 */
#include "core/stats/ProgramTable.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <tuple>

#include "core/processes/Owner.h"
#include "core/stats/BoundedTable.h"
#include "core/util/Format.h"

namespace quillon {

namespace {

// Rows are keyed by the shown owner text alone, so two owners with the same text share a row.
// Fresh starts a row with the probe's text and command line, and all counts at zero.
struct ProgramKeyOps {
    static std::uint64_t Hash(const ProgramRow& row) {
        return std::hash<std::string>()(row.Program);
    }
    static bool Same(const ProgramRow& a, const ProgramRow& b) { return a.Program == b.Program; }
    static ProgramRow Fresh(const ProgramRow& probe) {
        ProgramRow fresh;
        fresh.Program = probe.Program;
        fresh.CommandLine = probe.CommandLine;
        return fresh;
    }
};

// Plain gives bare digits. Otherwise the value is capped at INT64_MAX before the signed conversion
// GroupedDecimal takes, so a larger count shows as INT64_MAX.
std::string Count(std::uint64_t value, CountStyle style) {
    if (style == CountStyle::Plain)
        return std::to_string(value);
    return GroupedDecimal(static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX)));
}

// The count behind a numeric column. Program has no count and gives 0, so callers check for that
// column first.
std::uint64_t Value(ProgramColumn column, const ProgramRow& row) {
    switch (column) {
        case ProgramColumn::Conversations:
            return row.Conversations;
        case ProgramColumn::PacketsIn:
            return row.PacketsIn;
        case ProgramColumn::BytesIn:
            return row.BytesIn;
        case ProgramColumn::PacketsOut:
            return row.PacketsOut;
        case ProgramColumn::BytesOut:
            return row.BytesOut;
        case ProgramColumn::Program:
            break;
    }
    return 0;
}

}  // namespace

// A value outside the enumeration gets the empty string.
const char* ProgramColumnCaption(ProgramColumn column) {
    switch (column) {
        case ProgramColumn::Program:
            return "Program";
        case ProgramColumn::Conversations:
            return "Conversations";
        case ProgramColumn::PacketsIn:
            return "Packets in";
        case ProgramColumn::BytesIn:
            return "Bytes in";
        case ProgramColumn::PacketsOut:
            return "Packets out";
        case ProgramColumn::BytesOut:
            return "Bytes out";
    }
    return "";
}

std::string ProgramCellText(ProgramColumn column, const ProgramRow& row, CountStyle style) {
    if (column == ProgramColumn::Program)
        return row.Program;
    return Count(Value(column, row), style);
}

// Descending sorts swap the arguments, which reverses the tie-break too: rows with equal counts
// then go from Z to A by program text.
bool ProgramLess(ProgramColumn column, const ProgramRow& a, const ProgramRow& b) {
    if (column != ProgramColumn::Program) {
        const std::uint64_t va = Value(column, a);
        const std::uint64_t vb = Value(column, b);
        if (va != vb)
            return va < vb;
    }
    return a.Program < b.Program;
}

// probe is reused for every end and only its two strings are set; Fresh copies just those into a
// new row. An end with no known owner is skipped.
ProgramTable GatherPrograms(const std::vector<Conversation>& rows,
                            const std::vector<ConversationOwners>& owners, std::size_t limit) {
    BoundedTable<ProgramRow, ProgramKeyOps> table(limit);
    ProgramRow probe;
    const auto count = [&](const OwnerRef& owner, std::uint64_t packetsOut, std::uint64_t bytesOut,
                           std::uint64_t packetsIn, std::uint64_t bytesIn) {
        if (!owner)
            return;
        probe.Program = owner->Text;
        probe.CommandLine = owner->CommandLine;
        ProgramRow& row = table.RowFor(probe);
        ++row.Conversations;
        row.PacketsOut += packetsOut;
        row.BytesOut += bytesOut;
        row.PacketsIn += packetsIn;
        row.BytesIn += bytesIn;
    };
    // Rows without a matching owners entry, or owners entries without a row, are ignored.
    const std::size_t n = std::min(rows.size(), owners.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Conversation& c = rows[i];
        // Owner A sent the A-to-B traffic, so that counts as A's out and B-to-A as its in; end B
        // is the mirror. Example: AtoB 3 packets and 200 bytes, BtoA 5 and 900, with curl at A:
        // curl gets out 3/200, in 5/900 and one conversation. With curl at both ends it gets out
        // 8/1100, in 8/1100 and two.
        count(owners[i].A, c.PacketsAtoB, c.BytesAtoB, c.PacketsBtoA, c.BytesBtoA);
        count(owners[i].B, c.PacketsBtoA, c.BytesBtoA, c.PacketsAtoB, c.BytesAtoB);
    }
    ProgramTable gathered;
    gathered.Rows = table.Rows();
    // The overflow row stands for many programs, so whatever strings it carries are replaced by
    // the Other caption and an empty command line.
    if (table.Overflowed()) {
        gathered.Other = table.Overflow();
        gathered.Other->Program = OtherProgramsText;
        gathered.Other->CommandLine.clear();
    }
    return gathered;
}

// std::sort is not stable, but ProgramLess never ties two rows whose program text differs.
void SortPrograms(ProgramTable& table, ProgramColumn column, bool descending) {
    std::sort(table.Rows.begin(), table.Rows.end(),
              [column, descending](const ProgramRow& a, const ProgramRow& b) {
                  return descending ? ProgramLess(column, b, a) : ProgramLess(column, a, b);
              });
}

}  // namespace quillon
