/*
 * Holds the TCP connections as a sortable Qt table model that remembers its last sort, so replaced
 * rows come back in the same order.
 */
#pragma once
// The TCP connections and their health as a table that sorts by any column.

#include <QAbstractTableModel>
#include <vector>

#include "core/streams/ConnectionColumns.h"

namespace quillon {

class ConnectionsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using QAbstractTableModel::QAbstractTableModel;

    void SetConnections(std::vector<TcpConnectionHealth> connections);
    // at() throws std::out_of_range for a row outside the vector.
    const TcpConnectionHealth& Connection(int row) const { return rows_.at(row); }
    const std::vector<TcpConnectionHealth>& Connections() const { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  private:
    // Kept in the current sort order; view row numbers index it directly.
    std::vector<TcpConnectionHealth> rows_;
    // Column and order of the last accepted sort call, reapplied by SetConnections.
    int sortColumn_ = 0;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace quillon
