#pragma once
// Draws the hex dump's character column with the highlighted bytes' characters marked: the
// column is one text a row, so the model says which characters and the delegate paints them.

#include <QStyledItemDelegate>

namespace quillon {

class HexDumpDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The character of `index`'s text under the view's x position `x` (0 left of the text).
    static int CharacterAt(const QStyleOptionViewItem& option, const QModelIndex& index, int x);
};

}  // namespace quillon
