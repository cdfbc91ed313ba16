/*
 * Presents a vector of TcpConnectionHealth as a flat, sortable table. SetConnections swaps in all
 * rows inside one model reset, then re-sorts with the last column and order given to sort, so
 * fresh data keeps the view's sort. data gives alignment and display text only. sort reorders rows
 * in place between the layout-change signals.
 */
#include "gui/streams/ConnectionsModel.h"

#include <algorithm>

#include "gui/widgets/OutsideText.h"

namespace quillon {

void ConnectionsModel::SetConnections(std::vector<TcpConnectionHealth> connections) {
    beginResetModel();
    rows_ = std::move(connections);
    endResetModel();
    // Until sort is first called this sorts by column 0 ascending, the members' defaults.
    sort(sortColumn_, sortOrder_);
}

int ConnectionsModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children; a valid parent gets 0, as a flat table model needs.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConnectionsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ConnectionColumnCount;
}

QVariant ConnectionsModel::data(const QModelIndex& index, int role) const {
    // Indexes for rows beyond the vector, such as ones held across a reset, return an empty
    // QVariant.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return QVariant();
    const auto column = static_cast<ConnectionColumn>(index.column());
    if (role == Qt::TextAlignmentRole) {
        // Both address columns and Ending align left; every other column aligns right.
        const bool text = column == ConnectionColumn::AddressA ||
                          column == ConnectionColumn::AddressB ||
                          column == ConnectionColumn::Ending;
        return QVariant(
            static_cast<int>((text ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    return ShownInView(QString::fromStdString(ConnectionCellText(column, rows_[index.row()])),
                       role);
}

QVariant ConnectionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ConnectionColumnCount)
        return QVariant();
    return QString::fromLatin1(ConnectionColumnCaption(static_cast<ConnectionColumn>(section)));
}

void ConnectionsModel::sort(int column, Qt::SortOrder order) {
    // An out-of-range column, such as a negative one, is ignored, and the remembered column and
    // order stay as they were.
    if (column < 0 || column >= ConnectionColumnCount)
        return;
    sortColumn_ = column;
    sortOrder_ = order;
    emit layoutAboutToBeChanged();
    const auto key = static_cast<ConnectionColumn>(column);
    // A stable sort keeps rows with equal keys in their previous relative order. Descending swaps
    // the arguments rather than negating the result, so equal rows still compare false both ways,
    // as std::stable_sort requires.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [key, order](const TcpConnectionHealth& a, const TcpConnectionHealth& b) {
                         return order == Qt::AscendingOrder ? ConnectionLess(key, a, b)
                                                            : ConnectionLess(key, b, a);
                     });
    emit layoutChanged();
}

}  // namespace quillon
