#pragma once
// The "Protocol Tree" pane: the selected packet's fields, expandable. The field chosen in one
// packet is chosen again in the next that has it (or its nearest level that it has), and the
// levels opened stay open.

#include <QSet>
#include <QStringList>
#include <QTreeView>
#include <cstddef>

#include "core/dissect/Field.h"

namespace quillon {

class ProtocolTreeModel;

class ProtocolTreeView : public QTreeView {
    Q_OBJECT
  public:
    explicit ProtocolTreeView(QWidget* parent = nullptr);

    // Shows the layers of `dissection`, the field chosen before selected again where it has it.
    void ShowDissection(Dissection dissection);
    // Shows no packet; the chosen field is kept for the next.
    void Clear();
    ProtocolTreeModel* Model() const { return model_; }

  signals:
    // The selected field covers datagram bytes [offset, offset + length); length 0 when no
    // field is selected.
    void FieldSelected(quint32 offset, quint32 length);

  public slots:
    // Selects the deepest field covering datagram byte `offset` (nothing when none does).
    void SelectFieldAt(quint32 offset);

  private:
    void SelectionChanged();
    void Select(const QModelIndex& index);
    void Reopen();

    ProtocolTreeModel* model_;
    QStringList chosenPath_;  // the field the user chose last, in any packet
    QSet<QString> opened_;    // paths of the fields the user expanded, joined
    bool restoring_ = false;  // selection made by ShowDissection, not chosen by the user
};

}  // namespace quillon
