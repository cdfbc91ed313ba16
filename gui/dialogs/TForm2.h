#pragma once
// The ASCII View window: one read-only memo that shows a packet's data section as text lines. The
// main window fills and shows it; it has no behaviour of its own.

#include <QWidget>

class QPlainTextEdit;

namespace quillon {

class TForm2 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* parent = nullptr);

    // Replaces the memo's whole text with `text`.
    void SetText(const QString& text);

  private:
    QPlainTextEdit* Memo1 = nullptr;
};

}  // namespace quillon
