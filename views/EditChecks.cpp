/*
 * Helpers for number-entry line edits. One disables an edit and greys it, or enables it and
 * whitens it. The others read an edit's text as a number and check that number against an
 * inclusive range. When a check fails, an error is shown and the edit is cleared and refocused.
 * CheckNumberEdit chains EditNumber and RejectEditText in that order.
 */
#include "views/EditChecks.h"

#include <QColor>
#include <QLineEdit>
#include <QPalette>

#include "app/Dialogs.h"
#include "common/NumberText.h"

namespace quillon {

void SetEditUsable(QLineEdit* edit, bool usable) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, usable ? QColor(255, 255, 255) : QColor(192, 192, 192));
    edit->setPalette(palette);
    edit->setEnabled(usable);
}

std::optional<std::int32_t> EditNumber(const QLineEdit* edit) {
    return ParseNumberText(edit->text().toStdString());
}

void RejectEditText(QWidget* owner, QLineEdit* edit, const QString& message) {
    ShowMessage(owner, message, MessageIcon::Error);
    edit->clear();
    edit->setFocus();
}

// Empty text gives nullopt with no message. Text that is not a number shows notNumberMessage. A
// number outside 0..max, for example 70000 with max 65535, shows the range message. Both 0 and max
// are accepted.
std::optional<std::int32_t> CheckNumberEdit(QWidget* owner, QLineEdit* edit, std::int32_t max,
                                            const QString& notNumberMessage) {
    if (edit->text().isEmpty())
        return std::nullopt;
    const std::optional<std::int32_t> number = EditNumber(edit);
    if (!number) {
        RejectEditText(owner, edit, notNumberMessage);
        return std::nullopt;
    }
    if (*number < 0 || *number > max) {
        RejectEditText(owner, edit,
                       QStringLiteral("Any number outside this range. Please check number!"));
        return std::nullopt;
    }
    return number;
}

}  // namespace quillon
