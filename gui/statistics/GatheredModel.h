#pragma once
// The models of the tables gathered from the conversations: the programs and the hosts. Each shows
// the table of the last prepared snapshot, the row beyond the limit last; a click on a header asks
// for a new order (OrderChanged), which arrives with the next snapshot.

#include <QAbstractTableModel>

#include "core/stats/ConversationSnapshot.h"

namespace quillon {

class ProgramModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ProgramModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces every row (one model reset).
    void SetTable(ProgramTable table);
    const ProgramTable& Table() const { return table_; }
    // The row of the program `row` of another table shows, -1 when there is none.
    int RowOf(const ProgramRow& row) const;
    // The program of `row`; the last row may be the one beyond the limit.
    const ProgramRow& Row(int row) const;
    const TableOrder& Order() const { return order_; }

  signals:
    void OrderChanged();

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
    ProgramTable table_;
    TableOrder order_ = ConversationRequest{}.ProgramsOrder;
};

class HostModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit HostModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void SetTable(HostTable table);
    const HostTable& Table() const { return table_; }
    // The row of the host `row` of another table shows (by its name, or by its address when it
    // has none), -1 when there is none.
    int RowOf(const HostRow& row) const;
    // The host of `row`; the last row may be the one beyond the limit.
    const HostRow& Row(int row) const;
    const TableOrder& Order() const { return order_; }

  signals:
    void OrderChanged();

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
    HostTable table_;
    TableOrder order_ = ConversationRequest{}.HostsOrder;
};

}  // namespace quillon
