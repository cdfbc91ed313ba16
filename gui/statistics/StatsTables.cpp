/*
 * Builds the statistics window's three table models: conversations, programs and hosts. Each model
 * gets a vector of StatsColumn from a small template per table kind, whose captureless lambdas
 * turn a row index into cell text through the core's cell-text functions. Conversation cells are
 * read from the snapshot by column. Program and host cells go through RowIn, which sends any index
 * past the real rows to the table's Other row. Each factory hands the columns, a starting sort, a
 * row-matching test, a bool flag and parent to the StatsTable constructor, and returns the new
 * model.
 */
#include "gui/statistics/StatsTables.h"

#include "core/stats/ConversationLabels.h"
#include "gui/mainwindow/ProgramsAndNames.h"

namespace quillon {

namespace {

template <typename Table>
const auto& RowIn(const Table& table, std::size_t row) {
    // Any index at or past Rows.size() reads *Other, so with 3 rows both row 3 and row 7 give the
    // Other row. Other is dereferenced unchecked, so such an index is only valid when the table
    // has an Other row.
    return row < table.Rows.size() ? table.Rows[row] : *table.Other;
}

// A column of the conversations: its texts are the snapshot's, by the column's place.
template <ConversationColumn Column>
StatsColumn<ConversationSnapshot> Conversations(bool words, const char* widest,
                                                QString headerToolTip = {}) {
    // The braces fill StatsColumn in order: caption, the words flag, widest as given, the
    // cell-text function, the per-cell detail function and the header tooltip.
    return {ConversationColumnCaption(Column),
            words,
            widest,
            [](const ConversationSnapshot& snapshot, std::size_t row, CountStyle style) {
                // Column is a template argument, not a capture, so each instantiation yields its
                // own captureless lambda and the column needs no runtime storage.
                return SnapshotCellText(snapshot, row, Column, style);
            },
            [](const ConversationSnapshot& snapshot, std::size_t row) {
                return SnapshotCellDetail(snapshot, row, Column);
            },
            std::move(headerToolTip)};
}

// Same shape as Conversations, but the cells read rows through RowIn; there is no per-cell detail
// function and no header tooltip.
template <ProgramColumn Column>
StatsColumn<ProgramTable> Programs(bool words, const char* widest) {
    return {ProgramColumnCaption(Column),
            words,
            widest,
            [](const ProgramTable& table, std::size_t row, CountStyle style) {
                return ProgramCellText(Column, RowIn(table, row), style);
            },
            nullptr,
            {}};
}

// Host counterpart of Programs: the text comes from HostCellText on the row or on the Other row.
template <HostColumn Column>
StatsColumn<HostTable> Hosts(bool words, const char* widest) {
    return {HostColumnCaption(Column),
            words,
            widest,
            [](const HostTable& table, std::size_t row, CountStyle style) {
                return HostCellText(Column, RowIn(table, row), style);
            },
            nullptr,
            {}};
}

}  // namespace

ConversationModel* NewConversationModel(QObject* parent) {
    using C = ConversationColumn;
    // The vector index must equal each ConversationColumn's value, because SetColumnShown and the
    // starting sort below name columns by static_cast<int>(C::...).
    std::vector<StatsColumn<ConversationSnapshot>> columns = {
        Conversations<C::AddressA>(true, OtherConversationsText),
        Conversations<C::PortA>(false, "65535"),
        Conversations<C::AddressB>(true, "255.255.255.255"),
        Conversations<C::PortB>(false, "65535"),
        Conversations<C::Protocol>(true, "ICMP"),
        Conversations<C::PacketsAtoB>(false, "9,999,999,999"),
        Conversations<C::BytesAtoB>(false, "999,999,999,999"),
        Conversations<C::PacketsBtoA>(false, "9,999,999,999"),
        Conversations<C::BytesBtoA>(false, "999,999,999,999"),
        Conversations<C::First>(false, "2026-12-31 23:59:59.999"),
        Conversations<C::Last>(false, "2026-12-31 23:59:59.999"),
        Conversations<C::Duration>(false, "999,999.999"),
        Conversations<C::NameA>(true, "www.example.example"),
        Conversations<C::NameB>(true, "www.example.example"),
        Conversations<C::Process>(true, "firefox-esr 43210 \u2194 nginx 3010",
                                  ProcessColumnToolTip),
    };
    // The model starts sorted on the First column with a false flag, and rows match when
    // Conversation::SameKey holds. The flag argument is false here, while the program and host
    // models pass true.
    auto* model = new ConversationModel(
        std::move(columns), {static_cast<int>(C::First), false},
        [](const Conversation& a, const Conversation& b) { return a.SameKey(b); }, false, parent);
    // Shown while the programs are.
    model->SetColumnShown(static_cast<int>(C::Process), false);
    return model;
}

ProgramModel* NewProgramModel(QObject* parent) {
    using C = ProgramColumn;
    std::vector<StatsColumn<ProgramTable>> columns = {
        Programs<C::Program>(true, "firefox-esr 43210"),
        Programs<C::Conversations>(false, "9,999,999"),
        Programs<C::PacketsIn>(false, "9,999,999,999"),
        Programs<C::BytesIn>(false, "999,999,999,999"),
        Programs<C::PacketsOut>(false, "9,999,999,999"),
        Programs<C::BytesOut>(false, "999,999,999,999"),
    };
    // A program's command line on its name.
    columns[0].ToolTip = [](const ProgramTable& table, std::size_t row) {
        // Past the real rows this returns the Other row's CommandLine, as RowIn does for the
        // cells.
        return RowIn(table, row).CommandLine;
    };
    // The starting order is whatever a default-constructed ConversationRequest holds in
    // ProgramsOrder; rows match by equal Program.
    return new ProgramModel(
        std::move(columns), ConversationRequest{}.ProgramsOrder,
        [](const ProgramRow& a, const ProgramRow& b) { return a.Program == b.Program; }, true,
        parent);
}

HostModel* NewHostModel(QObject* parent) {
    using C = HostColumn;
    std::vector<StatsColumn<HostTable>> columns = {
        Hosts<C::Name>(true, "www.example.example.example"),
        Hosts<C::Source>(true, "Reverse DNS"),
        Hosts<C::Addresses>(true, "198.18.100.100, 198.18.100.101 and 99 more"),
        Hosts<C::PacketsTo>(false, "9,999,999,999"),
        Hosts<C::BytesTo>(false, "999,999,999,999"),
        Hosts<C::PacketsFrom>(false, "9,999,999,999"),
        Hosts<C::BytesFrom>(false, "999,999,999,999"),
    };
    // The addresses, which a narrow column cuts, whole on hovering.
    columns[2].ToolTip = [](const HostTable& table, std::size_t row) {
        // The tooltip always uses CountStyle::Grouped, whatever style the cells are drawn in.
        return HostCellText(HostColumn::Addresses, RowIn(table, row), CountStyle::Grouped);
    };
    // By name; a host without one by its first address.
    const auto same = [](const HostRow& a, const HostRow& b) {
        return a.Name == b.Name &&
               (!b.Name.empty() || (!a.Addresses.empty() && !b.Addresses.empty() &&
                                    a.Addresses.front() == b.Addresses.front()));
    };
    return new HostModel(std::move(columns), ConversationRequest{}.HostsOrder, same, true, parent);
}

}  // namespace quillon
