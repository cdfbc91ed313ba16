/*
 * Gives every statistics table its view-facing behaviour: counts, cell and header texts, hidden
 * columns and sort requests. Two column numbers meet here: the view's section and the column's
 * place in the description, and shown_ maps the first to the second, kept in ascending order. Each
 * lookup goes through ColumnAt before the virtual Text, Caption, Words and tooltip calls of the
 * derived table. Sorting only records the order and emits OrderChanged, so the rows change only
 * when a new table is swapped in.
 */
#include "gui/statistics/StatsTableModel.h"

#include <algorithm>

#include "gui/widgets/OutsideText.h"

namespace quillon {

StatsTableModel::StatsTableModel(int columns, TableOrder order, QObject* parent)
    : QAbstractTableModel(parent), columns_(columns), order_(order) {
    // At first every description column is shown, in its own order, so section and column match.
    for (int column = 0; column < columns; ++column)
        shown_.push_back(column);
}

// A flat table: only the invisible root has children.
int StatsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Rows();
}

int StatsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

bool StatsTableModel::ColumnShown(int column) const {
    return std::find(shown_.begin(), shown_.end(), column) != shown_.end();
}

void StatsTableModel::SetColumnShown(int column, bool shown) {
    // The guard keeps a column from being inserted twice or erased when absent.
    if (column < 0 || column >= columns_ || shown == ColumnShown(column))
        return;
    // The columns keep the description's order.
    const auto at = std::lower_bound(shown_.begin(), shown_.end(), column);
    // With shown_ {0, 1, 3}, showing column 2 finds 3 and gives section 2; hiding 1 finds it at
    // section 1.
    const int section = static_cast<int>(at - shown_.begin());
    if (shown) {
        beginInsertColumns(QModelIndex(), section, section);
        shown_.insert(at, column);
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), section, section);
        shown_.erase(at);
        endRemoveColumns();
    }
}

QVariant StatsTableModel::data(const QModelIndex& index, int role) const {
    return ShownInView(Cell(index, role), role);
}

QVariant StatsTableModel::Cell(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int column = ColumnAt(index.column());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(Text(index.row(), column, CountStyle::Grouped));
    // A cell without its own tooltip falls back to its column header's.
    if (role == Qt::ToolTipRole) {
        const std::string tip = ToolTip(index.row(), column);
        if (!tip.empty())
            return QString::fromStdString(tip);
        const QString header = HeaderToolTip(column);
        return header.isEmpty() ? QVariant() : QVariant(header);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (Words(column) ? Qt::AlignLeft : Qt::AlignRight));
    return {};
}

QVariant StatsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const int column = ColumnAt(section);
    if (role == Qt::ToolTipRole) {
        const QString tip = HeaderToolTip(column);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    if (role != Qt::DisplayRole)
        return {};
    return Caption(column);
}

void StatsTableModel::sort(int section, Qt::SortOrder order) {
    if (section < 0 || section >= columnCount())
        return;
    const TableOrder wanted{ColumnAt(section), order == Qt::DescendingOrder};
    // An unchanged order emits nothing, so no table is asked for again.
    if (wanted.Column == order_.Column && wanted.Descending == order_.Descending)
        return;
    order_ = wanted;
    emit OrderChanged();
}

}  // namespace quillon
