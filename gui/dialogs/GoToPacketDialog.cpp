/*
 * Builds the Go to Packet dialog and the function the main window calls. The dialog is a labelled,
 * digits-only field with OK and Cancel. RunGoToPacketDialog either asks a handler set by
 * SetGoToPacketDialogHandler or runs the dialog modally and reads its number. Both functions share
 * the handler through one function-local static.
 */
#include "gui/dialogs/GoToPacketDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace quillon {
namespace {

// A function-local static, so the handler exists on first use whatever the order of static
// initialisation; it is empty until a handler is set.
GoToPacketDialogHandler& goToHandler() {
    static GoToPacketDialogHandler handler;
    return handler;
}

}  // namespace

GoToPacketDialog::GoToPacketDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("GoToPacketDialog"));
    setWindowTitle(QStringLiteral("Go to Packet"));
    auto* layout = new QVBoxLayout(this);
    NumberLabel = new QLabel(QStringLiteral("&Packet number:"), this);
    NumberEdit = new QLineEdit(this);
    NumberEdit->setObjectName(QStringLiteral("NumberEdit"));
    NumberEdit->setAccessibleName(QStringLiteral("Packet number"));
    // Packet numbers run up to 655,352: seven digits are more than enough, and no sign.
    NumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), this));
    // The buddy gives the & shortcut in the label's text to the field, so Alt+P moves the focus
    // into it.
    NumberLabel->setBuddy(NumberEdit);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(NumberLabel);
    layout->addWidget(NumberEdit);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::optional<std::int32_t> GoToPacketDialog::Number() const {
    bool ok = false;
    // toInt fails on the empty text that the validator lets through, so Number gives nothing then;
    // at most seven digits always fit in an int.
    const int number = NumberEdit->text().toInt(&ok);
    return ok ? std::optional<std::int32_t>(number) : std::nullopt;
}

std::optional<std::int32_t> RunGoToPacketDialog(QWidget* owner) {
    // A non-empty handler answers in place of the dialog, and no widget is created.
    if (goToHandler())
        return goToHandler()();
    GoToPacketDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Number();
}

void SetGoToPacketDialogHandler(GoToPacketDialogHandler handler) {
    goToHandler() = std::move(handler);
}

}  // namespace quillon
