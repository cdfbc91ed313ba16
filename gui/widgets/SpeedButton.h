#pragma once
// A flat push button of the lower area's strip: a checkable tool button whose caption is cut with
// an ellipsis, rather than at both ends, when the fixed width cannot hold it.

#include <QToolButton>

namespace quillon {

class SpeedButton : public QToolButton {
    Q_OBJECT
  public:
    using QToolButton::QToolButton;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillon
