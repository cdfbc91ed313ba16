#pragma once
// One packet's decoded layers as a tree: each row a field of the dissector, with the bytes it
// came from. Fields are kept as the dissector made them; the model only indexes them.

#include <QAbstractItemModel>
#include <QStringList>
#include <cstddef>
#include <vector>

#include "core/dissect/Field.h"

namespace quillon {

class ProtocolTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    using QAbstractItemModel::QAbstractItemModel;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Shows the layers of `dissection` (one model reset).
    void SetDissection(Dissection dissection);
    void Clear();

    // The field of `index`; null for an invalid index.
    const Field* FieldAt(const QModelIndex& index) const;
    // The deepest field whose bytes cover datagram offset `offset` (the narrowest, then the
    // first, of one level); invalid when none does.
    QModelIndex DeepestAt(std::size_t offset) const;
    // Where `index` stands, one key a level from the layer down, so that the same field can be
    // found again in another packet.
    QStringList PathOf(const QModelIndex& index) const;
    // The field at `path`, or the deepest one of its levels that this packet has; invalid when
    // not even the layer is there.
    QModelIndex IndexOfPath(const QStringList& path) const;

  private:
    struct Node {
        const Field* Item = nullptr;
        int Parent = -1;  // index into nodes_, -1 for a layer
        int Row = 0;
        std::vector<int> Children;
    };
    void AddNodes(const Field& field, int parent, int row);
    const std::vector<int>& ChildrenOf(const QModelIndex& parent) const;
    // The key of the field among its siblings: its name (or its caption before the value),
    // numbered when it repeats among them.
    QString KeyOf(int node) const;
    QString BaseKey(const Field& field) const;

    Dissection dissection_;
    std::vector<Node> nodes_;
    std::vector<int> layers_;
};

}  // namespace quillon
