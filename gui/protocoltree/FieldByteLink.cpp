/*
 * Links a protocol tree and a hex dump in both directions. The tree's FieldSelected signal sets
 * the model's highlight. An event filter on the dump's viewport turns a left click into a datagram
 * offset, and the tree then selects the field over that offset. In the character column, the
 * delegate works out which character of the row was hit; every other column passes character 0.
 */
#include "gui/protocoltree/FieldByteLink.h"

#include <QMouseEvent>
#include <QStyleOptionViewItem>
#include <QTableView>

#include "gui/mainwindow/HexDumpDelegate.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/protocoltree/ProtocolTreeView.h"

namespace quillon {

FieldByteLink::FieldByteLink(ProtocolTreeView* tree, QTableView* dump, HexDumpModel* model,
                             QObject* parent)
    : QObject(parent), tree_(tree), dump_(dump), viewport_(dump->viewport()), model_(model) {
    // The delegate gets the dump as its parent, so it is deleted together with the dump.
    dump_->setItemDelegateForColumn(HexDumpModel::AsciiColumn, new HexDumpDelegate(dump_));
    // The model is the connection's context, so the connection ends when the model is destroyed.
    connect(tree_, &ProtocolTreeView::FieldSelected, model_,
            [this](quint32 offset, quint32 length) { model_->SetHighlight(offset, length); });
    dump_->viewport()->installEventFilter(this);
}

bool FieldByteLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = dump_->indexAt(at);
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            int character = 0;
            if (index.column() == HexDumpModel::AsciiColumn) {
                QStyleOptionViewItem option;
                option.initFrom(dump_->viewport());
                option.widget = dump_;
                option.font = dump_->font();
                option.rect = dump_->visualRect(index);
                // CharacterAt turns the click's x position inside the cell's rectangle into a
                // character position. ByteAt combines that position with the cell to give an
                // offset, and a click that lands on no byte selects nothing.
                character = HexDumpDelegate::CharacterAt(option, index, at.x());
            }
            if (const auto byte = model_->ByteAt(index, character))
                tree_->SelectFieldAt(static_cast<quint32>(*byte));
        }
    }
    // The event always goes on to the dump, so the dump's own click handling still runs.
    return QObject::eventFilter(watched, event);
}

}  // namespace quillon
