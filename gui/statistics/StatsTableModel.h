#pragma once
// The model of a statistics table (conversations, programs, hosts): the rows of the last table
// prepared, shown through a description of its columns. A click on a header asks for a new order
// (OrderChanged), which arrives with the next table, prepared away from the window's thread; the
// table is swapped in whole, with one model reset.

#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/stats/ConversationSnapshot.h"

namespace quillon {

// One column of a table whose rows `Table` holds (in Rows, and the row beyond the limit in Other).
template <typename Table>
struct StatsColumn {
    const char* Caption = "";
    // Text keeps to the left; figures to the right.
    bool Words = false;
    // The widest text the column holds, which its width is made from.
    const char* Widest = "";
    // The text of the cell of `row` (Other after the rows), counts written in `style`.
    std::string (*Text)(const Table& table, std::size_t row, CountStyle style) = nullptr;
    // Its tooltip, empty for none; no function for a column without tooltips.
    std::string (*ToolTip)(const Table& table, std::size_t row) = nullptr;
    // The tooltip of the header, and of its cells that have none of their own.
    QString HeaderToolTip;
};

// What the view asks of any statistics table; the rows and their texts come from the table's
// column description (StatsTable).
class StatsTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Keeps the order and asks for it; the rows follow with the next table.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The order the user chose, by the column's place in the description.
    const TableOrder& Order() const { return order_; }
    // Shows or hides the column at `column` of the description (a column inserted or removed).
    void SetColumnShown(int column, bool shown);
    bool ColumnShown(int column) const;
    // The description's column shown at `section` of the view.
    int ColumnAt(int section) const { return shown_[static_cast<std::size_t>(section)]; }
    // Text of a cell as shown, or with plain counts for a file; `column` of the description.
    template <typename Column>
    QString CellText(int row, Column column, CountStyle style) const {
        return QString::fromStdString(Text(row, static_cast<int>(column), style));
    }
    // The widest text of the column shown at `section`.
    virtual QString Widest(int section) const = 0;

  signals:
    void OrderChanged();

  protected:
    StatsTableModel(int columns, TableOrder order, QObject* parent);
    virtual int Rows() const = 0;
    virtual QString Caption(int column) const = 0;
    virtual bool Words(int column) const = 0;
    virtual QString HeaderToolTip(int column) const = 0;
    virtual std::string Text(int row, int column, CountStyle style) const = 0;
    virtual std::string ToolTip(int row, int column) const = 0;

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
    std::vector<int> shown_;  // the description's columns, in the order shown
    int columns_;
    TableOrder order_;
};

// A statistics table of `Table`s shown through `Columns`.
template <typename Table>
class StatsTable final : public StatsTableModel {
  public:
    using Row = std::decay_t<decltype(std::declval<Table>().Rows.front())>;
    // Whether two rows are of one thing, so a selection finds its row in the next table.
    using SameRow = bool (*)(const Row& a, const Row& b);

    // `findOther`: whether the row beyond the limit can be found again as well.
    StatsTable(std::vector<StatsColumn<Table>> columns, TableOrder order, SameRow same,
               bool findOther, QObject* parent = nullptr)
        : StatsTableModel(static_cast<int>(columns.size()), order, parent),
          columns_(std::move(columns)),
          same_(same),
          findOther_(findOther),
          table_(std::make_unique<Table>()) {}

    // Replaces every row with those of `table`; gives the table it replaced.
    std::unique_ptr<Table> SetTable(std::unique_ptr<Table> table) {
        if (!table)
            return nullptr;
        beginResetModel();
        std::swap(table_, table);
        endResetModel();
        return table;
    }
    const Table& Shown() const { return *table_; }
    // The thing of `row`; the last row may be the one beyond the limit.
    const Row& RowAt(int row) const {
        const auto index = static_cast<std::size_t>(row);
        return index < table_->Rows.size() ? table_->Rows[index] : *table_->Other;
    }
    bool IsOther(int row) const {
        return table_->Other && row == static_cast<int>(table_->Rows.size());
    }
    // The row beyond the limit, -1 when there is none.
    int OtherRow() const { return table_->Other ? static_cast<int>(table_->Rows.size()) : -1; }
    // The row showing the thing `row` of another table shows, -1 when there is none.
    int RowOf(const Row& row) const {
        for (std::size_t i = 0; i < table_->Rows.size(); ++i)
            if (same_(table_->Rows[i], row))
                return static_cast<int>(i);
        return findOther_ && table_->Other && same_(*table_->Other, row) ? OtherRow() : -1;
    }
    QString Widest(int section) const override {
        return QString::fromUtf8(Column(ColumnAt(section)).Widest);
    }

  protected:
    int Rows() const override {
        return static_cast<int>(table_->Rows.size()) + (table_->Other ? 1 : 0);
    }
    QString Caption(int column) const override {
        return QString::fromLatin1(Column(column).Caption);
    }
    bool Words(int column) const override { return Column(column).Words; }
    QString HeaderToolTip(int column) const override { return Column(column).HeaderToolTip; }
    std::string Text(int row, int column, CountStyle style) const override {
        return Column(column).Text(*table_, static_cast<std::size_t>(row), style);
    }
    std::string ToolTip(int row, int column) const override {
        const StatsColumn<Table>& described = Column(column);
        return described.ToolTip ? described.ToolTip(*table_, static_cast<std::size_t>(row))
                                 : std::string();
    }

  private:
    const StatsColumn<Table>& Column(int column) const {
        return columns_[static_cast<std::size_t>(column)];
    }
    std::vector<StatsColumn<Table>> columns_;
    SameRow same_;
    bool findOther_;
    std::unique_ptr<Table> table_;
};

}  // namespace quillon
