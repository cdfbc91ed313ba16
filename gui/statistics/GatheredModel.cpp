/*
 * Backs the Programs and Hosts tables with two models of the same shape. Each owns a table of Rows
 * plus an optional Other row shown last, builds cell texts with ProgramCellText or HostCellText,
 * and passes them through ShownInView. A header click only records the order through TakeOrder and
 * emits OrderChanged when the order changed. The rows change when SetTable replaces the whole
 * table in one reset. RowOf finds a row from another table again, by program, or by host name or
 * first address.
 */
#include "gui/statistics/GatheredModel.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

namespace {

// Counts the Other row as one more after Rows, for either table type.
template <typename Table>
int RowsOf(const Table& table) {
    return static_cast<int>(table.Rows.size()) + (table.Other ? 1 : 0);
}

template <typename Table>
const auto& RowAt(const Table& table, int row) {
    const auto index = static_cast<std::size_t>(row);
    // Indexes past Rows fall to Other, so the row must be below the row count.
    return index < table.Rows.size() ? table.Rows[index] : *table.Other;
}

// Numbers to the right, words to the left.
QVariant Alignment(bool words) {
    return QVariant::fromValue(Qt::AlignVCenter | (words ? Qt::AlignLeft : Qt::AlignRight));
}

// Records a header click's order; returns false for a column out of range or for the order already
// kept, so only a real change leads to OrderChanged.
bool TakeOrder(TableOrder& kept, int column, int columns, Qt::SortOrder order) {
    if (column < 0 || column >= columns)
        return false;
    const bool descending = order == Qt::DescendingOrder;
    if (kept.Column == column && kept.Descending == descending)
        return false;
    kept = {column, descending};
    return true;
}

}  // namespace

ProgramModel::ProgramModel(QObject* parent) : QAbstractTableModel(parent) {}

int ProgramModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowsOf(table_);
}

int ProgramModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ProgramColumnCount;
}

const ProgramRow& ProgramModel::Row(int row) const {
    return RowAt(table_, row);
}

QVariant ProgramModel::data(const QModelIndex& index, int role) const {
    return ShownInView(Cell(index, role), role);
}

QVariant ProgramModel::Cell(const QModelIndex& index, int role) const {
    // Bounds are checked against the current table, so a stale index gives an empty value.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<ProgramColumn>(index.column());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(
            ProgramCellText(column, Row(index.row()), CountStyle::Grouped));
    // Only the Program column has a tooltip, the command line, and only when one is known.
    if (role == Qt::ToolTipRole && column == ProgramColumn::Program &&
        !Row(index.row()).CommandLine.empty())
        return QString::fromStdString(Row(index.row()).CommandLine);
    if (role == Qt::TextAlignmentRole)
        return Alignment(column == ProgramColumn::Program);
    return {};
}

QVariant ProgramModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ProgramColumnCount)
        return {};
    return QString::fromLatin1(ProgramColumnCaption(static_cast<ProgramColumn>(section)));
}

void ProgramModel::sort(int column, Qt::SortOrder order) {
    if (TakeOrder(order_, column, ProgramColumnCount, order))
        emit OrderChanged();
}

int ProgramModel::RowOf(const ProgramRow& row) const {
    for (std::size_t i = 0; i < table_.Rows.size(); ++i)
        if (table_.Rows[i].Program == row.Program)
            return static_cast<int>(i);
    // Other is matched by program too, and gives the last row.
    return table_.Other && row.Program == table_.Other->Program
               ? static_cast<int>(table_.Rows.size())
               : -1;
}

void ProgramModel::SetTable(ProgramTable table) {
    // The table is moved in between the begin and end of the reset, so views never read a
    // half-replaced table.
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

HostModel::HostModel(QObject* parent) : QAbstractTableModel(parent) {}

int HostModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowsOf(table_);
}

int HostModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : HostColumnCount;
}

const HostRow& HostModel::Row(int row) const {
    return RowAt(table_, row);
}

QVariant HostModel::data(const QModelIndex& index, int role) const {
    return ShownInView(Cell(index, role), role);
}

QVariant HostModel::Cell(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<HostColumn>(index.column());
    // The Addresses tooltip carries the same text as the cell.
    if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && column == HostColumn::Addresses))
        return QString::fromStdString(HostCellText(column, Row(index.row()), CountStyle::Grouped));
    if (role == Qt::TextAlignmentRole)
        return Alignment(column == HostColumn::Name || column == HostColumn::Source ||
                         column == HostColumn::Addresses);
    return {};
}

QVariant HostModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= HostColumnCount)
        return {};
    return QString::fromLatin1(HostColumnCaption(static_cast<HostColumn>(section)));
}

void HostModel::sort(int column, Qt::SortOrder order) {
    if (TakeOrder(order_, column, HostColumnCount, order))
        emit OrderChanged();
}

int HostModel::RowOf(const HostRow& row) const {
    // Named hosts match by name alone. Unnamed ones match only when both have addresses and their
    // first addresses agree, so two unnamed hosts without addresses never match.
    const auto same = [&row](const HostRow& other) {
        return other.Name == row.Name &&
               (!row.Name.empty() || (!other.Addresses.empty() && !row.Addresses.empty() &&
                                      other.Addresses.front() == row.Addresses.front()));
    };
    for (std::size_t i = 0; i < table_.Rows.size(); ++i)
        if (same(table_.Rows[i]))
            return static_cast<int>(i);
    // The Other row is matched by name only.
    return table_.Other && row.Name == table_.Other->Name ? static_cast<int>(table_.Rows.size())
                                                          : -1;
}

void HostModel::SetTable(HostTable table) {
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

}  // namespace quillon
