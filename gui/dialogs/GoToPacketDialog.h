#pragma once
// Ctrl+G in the main window: a small dialog that asks for a packet number, behind one function
// that tests replace.

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace quillon {

class GoToPacketDialog : public QDialog {
    Q_OBJECT
  public:
    explicit GoToPacketDialog(QWidget* owner);

    // The number typed; nothing while the field is empty.
    std::optional<std::int32_t> Number() const;

    QLabel* NumberLabel = nullptr;
    QLineEdit* NumberEdit = nullptr;  // digits only, at most as many as the largest number has
    QDialogButtonBox* Buttons = nullptr;
};

// Asks for a packet number; nothing when the dialog is cancelled or left empty.
std::optional<std::int32_t> RunGoToPacketDialog(QWidget* owner);
using GoToPacketDialogHandler = std::function<std::optional<std::int32_t>()>;
// Replaces the dialog (an empty handler restores the real one).
void SetGoToPacketDialogHandler(GoToPacketDialogHandler handler);

}  // namespace quillon
