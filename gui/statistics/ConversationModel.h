#pragma once
// The conversations table's model: a copy of the rows, kept in the order of the column the user
// sorts by; each update replaces every row with one model reset.

#include <QAbstractTableModel>
#include <vector>

#include "core/stats/ConversationColumns.h"

namespace quillon {

class ConversationModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ConversationModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces every row, sorted as the last sort asked.
    void SetRows(std::vector<Conversation> rows);
    const Conversation& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    // Row holding the conversation with the key of `key`, -1 when none.
    int RowOf(const Conversation& key) const;

  private:
    void SortRows();

    std::vector<Conversation> rows_;
    int sortColumn_ = -1;  // -1: the order of the first packets
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace quillon
