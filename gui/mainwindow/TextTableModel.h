#pragma once
// A small read-only table of texts under fixed captions: the packet information list.

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

namespace quillon {

class TextTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TextTableModel(QStringList captions, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Replaces every row (one model reset); a row shorter than the captions has empty cells.
    void SetRows(std::vector<QStringList> rows);
    void Clear() { SetRows({}); }
    QString Text(int row, int column) const;

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
    QStringList captions_;
    std::vector<QStringList> rows_;
};

}  // namespace quillon
