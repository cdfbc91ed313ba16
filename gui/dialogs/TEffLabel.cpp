#include "gui/dialogs/TEffLabel.h"

#include <QMouseEvent>
#include <QPalette>

namespace quillon {

TEffLabel::TEffLabel(QWidget* parent) : QLabel(parent) {}

// Leaving takes a changed style off even when the label had it before entering, so a bold label
// with ChangeBold is plain afterwards: that is how the label has always behaved.
void TEffLabel::SetStyles(bool on) {
    QFont f = font();
    if (changeBold_) {
        f.setBold(on);
    }
    if (changeItalic_) {
        f.setItalic(on);
    }
    if (changeUnderLine_) {
        f.setUnderline(on);
    }
    setFont(f);
}

void TEffLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    SetStyles(true);
    QPalette p = palette();
    savedColor_ = p.color(foregroundRole());
    p.setColor(foregroundRole(), changeColor_);
    setPalette(p);
    repaint();
}

void TEffLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    SetStyles(false);
    if (savedColor_.isValid()) {
        QPalette p = palette();
        p.setColor(foregroundRole(), savedColor_);
        setPalette(p);
    }
    repaint();
}

void TEffLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    pressed_ = event->button() == Qt::LeftButton;
}

void TEffLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) {
        emit Click();
    }
}

}  // namespace quillon
