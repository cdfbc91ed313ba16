/*
 * Paints a light band behind a run of characters in a cell and then lets the base delegate draw
 * the cell over it. It also maps an x position back to a character index. Both measure the text
 * with the cell's font from the same left edge (TextLeft), so the painted band and the hit test
 * line up with each other.
 */
#include "gui/mainwindow/HexDumpDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QPoint>
#include <QStyle>

#include "gui/mainwindow/HexDumpModel.h"

namespace quillon {

namespace {

// Where the view's style starts a cell's text.
int TextLeft(const QStyleOptionViewItem& option) {
    // With no widget, the application's style supplies the focus-frame margin.
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    return option.rect.left() +
           style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

}  // namespace

void HexDumpDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const QVariant span = index.data(HexDumpModel::HighlightRole);
    if (span.canConvert<QPoint>()) {
        const QPoint range = span.toPoint();
        const QString text = index.data(Qt::DisplayRole).toString();
        const QFontMetrics metrics(option.font);
        // The band runs from the advance of the characters before range.x() over those up to
        // range.y(), so range (2, 5) covers characters 2, 3 and 4.
        const int left = TextLeft(option) + metrics.horizontalAdvance(text.left(range.x()));
        const int width = metrics.horizontalAdvance(text.mid(range.x(), range.y() - range.x()));
        painter->fillRect(QRect(left, option.rect.top(), width, option.rect.height()),
                          option.palette.color(QPalette::Highlight).lighter(150));
    }
    // The base paint comes after the fill, so the text is drawn over the band.
    QStyledItemDelegate::paint(painter, option, index);
}

int HexDumpDelegate::CharacterAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                 int x) {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFontMetrics metrics(option.font);
    const int left = TextLeft(option);
    for (int i = 0; i < text.size(); ++i) {
        // Character i covers x up to the advance of the first i + 1 characters; an x beyond the
        // whole text gives text.size().
        if (x < left + metrics.horizontalAdvance(text.left(i + 1)))
            return i;
    }
    return static_cast<int>(text.size());
}

}  // namespace quillon
