/*
 * Declares a QLabel that, while the mouse is over it, turns on the chosen font styles and draws
 * its text in ChangeColor. It emits Click for a left press followed by a left release inside it.
 * The four Change settings are Qt properties, and a change to them takes effect only at the next
 * enter or leave.
 */
#pragma once
// A label that changes its look while the mouse is over it, used as a link.

#include <QColor>
#include <QLabel>

namespace quillon {

class TEffLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool ChangeItalic READ ChangeItalic WRITE SetChangeItalic)
    Q_PROPERTY(bool ChangeBold READ ChangeBold WRITE SetChangeBold)
    Q_PROPERTY(bool ChangeUnderLine READ ChangeUnderLine WRITE SetChangeUnderLine)
    Q_PROPERTY(QColor ChangeColor READ ChangeColor WRITE SetChangeColor)

  public:
    explicit TEffLabel(QWidget* parent = nullptr);

    bool ChangeItalic() const { return changeItalic_; }
    void SetChangeItalic(bool on) { changeItalic_ = on; }
    bool ChangeBold() const { return changeBold_; }
    void SetChangeBold(bool on) { changeBold_ = on; }
    bool ChangeUnderLine() const { return changeUnderLine_; }
    void SetChangeUnderLine(bool on) { changeUnderLine_ = on; }
    QColor ChangeColor() const { return changeColor_; }
    void SetChangeColor(const QColor& color) { changeColor_ = color; }

  signals:
    // A left-button press and release over the label.
    void Click();

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void SetStyles(bool on);

    bool changeItalic_ = false;
    bool changeBold_ = false;
    bool changeUnderLine_ = false;
    // Blue unless set; the text colour used while the mouse is over the label.
    QColor changeColor_ = Qt::blue;
    // Invalid until the first enter; while it is invalid, leave leaves the palette as it is.
    QColor savedColor_;
    // Set only by a left press and cleared by every release, so a release without a left press
    // before it is no click.
    bool pressed_ = false;
};

}  // namespace quillon
