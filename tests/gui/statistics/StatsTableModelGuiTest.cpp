// The statistics tables' model over a description of its columns: what a hidden column moves, the
// order a header click asks for, and the row beyond the limit.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/statistics/StatsTables.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {
namespace {

// One row of the table: a name and a count.
struct Tally {
    std::string Name;
    std::uint64_t Count = 0;
};

// The rows to show plus an optional row beyond the limit; the model lists that row after all of
// `Rows`, so two rows and an `Other` give a row count of 3.
struct TallyTable {
    std::vector<Tally> Rows;
    std::optional<Tally> Other;
};

// Maps any row past `Rows` to `Other`, so it may only be called with `row == Rows.size()` while
// `Other` is set. With two rows, row 2 gives "rest".
const Tally& TallyAt(const TallyTable& table, std::size_t row) {
    return row < table.Rows.size() ? table.Rows[row] : *table.Other;
}

// Describes three columns: a title, a flag, an empty string, a cell-text function, an optional tip
// function and a header tip. The flag is true only for "Name", the one column the tests expect
// left-aligned; the other two are expected right-aligned.
std::vector<StatsColumn<TallyTable>> TallyColumns() {
    const auto name = [](const TallyTable& table, std::size_t row, CountStyle) {
        return TallyAt(table, row).Name;
    };
    // A plain style gives bare digits and any other style prefixes '#'. The model's display role
    // shows "#9" for the `Other` row, while `CellText` with `CountStyle::Plain` gives "1".
    const auto count = [](const TallyTable& table, std::size_t row, CountStyle style) {
        const std::uint64_t value = TallyAt(table, row).Count;
        return style == CountStyle::Plain ? std::to_string(value) : "#" + std::to_string(value);
    };
    // Ignores the style and doubles the count: row 1 ("b", 2) shows "4".
    const auto twice = [](const TallyTable& table, std::size_t row, CountStyle) {
        return std::to_string(2 * TallyAt(table, row).Count);
    };
    // Only row 0 gets a tip, and it carries markup so the test can see it shown literally. Other
    // rows get an empty string, which the test expects to fall back to the header tip "Who".
    const auto tip = [](const TallyTable& table, std::size_t row) {
        return row == 0 ? "<b>" + TallyAt(table, row).Name + "</b>" : std::string();
    };
    // Only "Name" has a tip function and a header tip; "Count" and "Twice" have neither, so their
    // cells have no tooltip at all.
    return {{"Name", true, "", name, tip, QStringLiteral("Who")},
            {"Count", false, "", count, nullptr, {}},
            {"Twice", false, "", twice, nullptr, {}}};
}

class StatsTableModelTest : public ::testing::Test {
  protected:
    // Gives the model rows "a" and "b" plus the row beyond the limit, "rest", so each test starts
    // with three rows.
    void SetUp() override {
        auto table = std::make_unique<TallyTable>();
        table->Rows = {{"a", 1}, {"b", 2}};
        table->Other = Tally{"rest", 9};
        Model.SetTable(std::move(table));
    }
    // Reads by shown section, so after a column is hidden the same section number reaches a
    // different described column.
    QString Cell(int row, int section, int role = Qt::DisplayRole) const {
        return Model.data(Model.index(row, section), role).toString();
    }

    // Starts ordered on described column 2 ("Twice"), descending. The comparator matches rows by
    // name alone, so `RowOf` ignores counts.
    StatsTable<TallyTable> Model{TallyColumns(), TableOrder{2, true},
                                 [](const Tally& a, const Tally& b) { return a.Name == b.Name; },
                                 true};
};

TEST_F(StatsTableModelTest, AHiddenColumnMovesTheOnesAfterItAndTheirOrder) {
    ASSERT_EQ(Model.rowCount(), 3);
    EXPECT_EQ(Cell(2, 1), "#9");
    QSignalSpy removed(&Model, &QAbstractItemModel::columnsRemoved);
    // Hiding described column 1 emits one `columnsRemoved` whose first-column argument is 1.
    // "Twice" then moves to shown section 1 and keeps its right alignment.
    Model.SetColumnShown(1, false);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    ASSERT_EQ(Model.columnCount(), 2);
    EXPECT_EQ(Model.headerData(1, Qt::Horizontal).toString(), "Twice");
    EXPECT_EQ(Cell(1, 1), "4");
    EXPECT_EQ(Model.data(Model.index(1, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignVCenter | Qt::AlignRight);

    // The order asked for names the described column, not the place it shows at.
    QSignalSpy asked(&Model, &StatsTableModel::OrderChanged);
    // Shown section 1 is now "Twice", so the order asked for names described column 2. It differs
    // from the starting order only in direction, which is enough for one `OrderChanged`.
    Model.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(Model.Order().Column, 2);
    EXPECT_FALSE(Model.Order().Descending);
    // Repeating the same order, or naming section 5 when only 2 sections are shown, emits nothing
    // more.
    Model.sort(1, Qt::AscendingOrder);
    Model.sort(5, Qt::AscendingOrder);
    EXPECT_EQ(asked.count(), 1) << "the same order, or no column, asks for nothing";

    // Showing the column again puts "Count" back at section 1.
    Model.SetColumnShown(1, true);
    EXPECT_EQ(Model.columnCount(), 3);
    EXPECT_EQ(Model.headerData(1, Qt::Horizontal).toString(), "Count");
    EXPECT_EQ(Model.CellText(0, 1, CountStyle::Plain), "1");
}

TEST_F(StatsTableModelTest, TipsAreShownLiterallyAndTheHeadersStandInForCellsWithout) {
    // Row 0's tip comes back wrapped by `ShownLiterally`, so its tags are not rendered. Row 1's
    // tip is empty, so the column's header tip "Who" is used instead.
    EXPECT_EQ(Cell(0, 0, Qt::ToolTipRole), ShownLiterally(QStringLiteral("<b>a</b>")));
    EXPECT_EQ(Cell(1, 0, Qt::ToolTipRole), "Who");
    // "Count" has neither a tip function nor a header tip, so the variant is invalid rather than
    // an empty string.
    EXPECT_FALSE(Model.data(Model.index(1, 1), Qt::ToolTipRole).isValid());
    EXPECT_EQ(Model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), "Who");
    EXPECT_EQ(Model.data(Model.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignVCenter | Qt::AlignLeft);
}

TEST_F(StatsTableModelTest, ARowIsFoundAgainInTheNextTableTheRowBeyondTheLimitToo) {
    // Counts are 0 here yet rows are still found, because the comparator looks only at names. The
    // row beyond the limit is found too, at `OtherRow()`, which is 2.
    EXPECT_EQ(Model.RowOf(Tally{"b", 0}), 1);
    EXPECT_EQ(Model.RowOf(Tally{"rest", 0}), Model.OtherRow());
    EXPECT_TRUE(Model.IsOther(2));
    EXPECT_EQ(Model.RowOf(Tally{"gone", 0}), -1);
    auto next = std::make_unique<TallyTable>();
    next->Rows = {{"b", 5}};
    // `SetTable` hands back the previous table. The new one has no `Other`, so `OtherRow()`
    // becomes -1 and "rest" is no longer found.
    std::unique_ptr<TallyTable> old = Model.SetTable(std::move(next));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->Rows.size(), 2u);
    EXPECT_EQ(Model.rowCount(), 1);
    EXPECT_EQ(Model.OtherRow(), -1);
    EXPECT_EQ(Model.RowOf(Tally{"rest", 0}), -1);
    // A null table comes back as null and the model keeps the one-row table it had.
    EXPECT_EQ(Model.SetTable(nullptr), nullptr);
    EXPECT_EQ(Model.rowCount(), 1);
}

}  // namespace
}  // namespace quillon
