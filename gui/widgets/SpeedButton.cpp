/*
 * Paints the button through the style as a tool button would paint itself, except that its caption
 * is first shortened to fit.
 */
#include "gui/widgets/SpeedButton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace quillon {

void SpeedButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    // The style's button margin is taken off both sides, so the caption ends in an ellipsis once
    // it is wider than that space.
    option.text = fontMetrics().elidedText(text(), Qt::ElideRight, width() - 2 * margin);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace quillon
