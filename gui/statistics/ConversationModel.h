#pragma once
// The conversations table's model: a prepared snapshot of the rows, in the order of the column the
// user sorts by, with the row of other conversations last. The window's thread never copies or
// sorts rows here: a new order is asked for (OrderChanged) and arrives with the next snapshot,
// which replaces every row with one model reset.

#include <QAbstractTableModel>
#include <memory>

#include "core/stats/ConversationSnapshot.h"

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
    // Keeps the order and asks for it; the rows follow with the next snapshot.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces every row with those of `snapshot`; gives the snapshot it replaced.
    std::unique_ptr<ConversationSnapshot> SetSnapshot(
        std::unique_ptr<ConversationSnapshot> snapshot);
    const ConversationSnapshot& Snapshot() const { return *snapshot_; }
    // The conversation of `row`; the last row may be the row of other conversations.
    const Conversation& Row(int row) const;
    bool IsOther(int row) const;
    // Row holding the conversation with the key of `key` (never the row of other
    // conversations), -1 when none.
    int RowOf(const Conversation& key) const;
    // The row of other conversations, -1 when there is none.
    int OtherRow() const;
    // Text of a cell as shown, or with plain counts for a file.
    QString CellText(int row, ConversationColumn column, CountStyle style) const;
    // Whether the Process column follows the others (a column inserted or removed).
    void SetProcessColumn(bool shown);
    bool ProcessColumn() const { return processColumn_; }
    // The order the user chose; the port split is the window's.
    ConversationColumn SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return sortDescending_; }

  signals:
    void OrderChanged();

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
    std::unique_ptr<ConversationSnapshot> snapshot_;
    ConversationColumn sortColumn_ = ConversationColumn::First;
    bool sortDescending_ = false;
    bool processColumn_ = false;
};

}  // namespace quillon
