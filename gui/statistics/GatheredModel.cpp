#include "gui/statistics/GatheredModel.h"

namespace quillon {

namespace {

template <typename Table>
int RowsOf(const Table& table) {
    return static_cast<int>(table.Rows.size()) + (table.Other ? 1 : 0);
}

template <typename Table>
const auto& RowOf(const Table& table, int row) {
    const auto index = static_cast<std::size_t>(row);
    return index < table.Rows.size() ? table.Rows[index] : *table.Other;
}

// Numbers to the right, words to the left.
QVariant Alignment(bool words) {
    return QVariant::fromValue(Qt::AlignVCenter | (words ? Qt::AlignLeft : Qt::AlignRight));
}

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
    return RowOf(table_, row);
}

QVariant ProgramModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<ProgramColumn>(index.column());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(
            ProgramCellText(column, Row(index.row()), CountStyle::Grouped));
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

void ProgramModel::SetTable(ProgramTable table) {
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
    return RowOf(table_, row);
}

QVariant HostModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<HostColumn>(index.column());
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

void HostModel::SetTable(HostTable table) {
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

}  // namespace quillon
