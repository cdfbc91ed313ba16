/*
 * Holds what the two filter editors share for their edits. An event filter per edit turns key
 * releases and real focus losses into the editor's handlers. SetEditUsable pairs the enabled state
 * with a white or silver base colour. CheckNumberEdit reads an edit through EditNumber; on a bad
 * text it calls RejectEditText, which shows an error message, empties the edit and gives it the
 * focus again.
 */
#include "gui/widgets/EditChecks.h"

#include <QColor>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPalette>

#include "core/util/NumberText.h"
#include "gui/dialogs/StandardDialogs.h"

namespace quillon {
namespace {

class EditWatcher : public QObject {
  public:
    EditWatcher(QObject* parent, EditHandler keyUp, EditHandler exit)
        : QObject(parent), keyUp_(std::move(keyUp)), exit_(std::move(exit)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit != nullptr && event->type() == QEvent::KeyRelease) {
            keyUp_(edit);
        } else if (edit != nullptr && event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                exit_(edit);
        }
        // The base filter returns false, so the edit still receives every key and focus event
        // itself.
        return QObject::eventFilter(watched, event);
    }

  private:
    EditHandler keyUp_;
    EditHandler exit_;
};

}  // namespace

void WatchEdit(QObject* parent, QLineEdit* edit, EditHandler keyUp, EditHandler exit) {
    edit->installEventFilter(new EditWatcher(parent, std::move(keyUp), std::move(exit)));
}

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

std::optional<std::int32_t> CheckNumberEdit(QWidget* owner, QLineEdit* edit, std::int32_t max,
                                            const QString& notNumberMessage) {
    if (edit->text().isEmpty())
        return std::nullopt;
    const std::optional<std::int32_t> number = EditNumber(edit);
    if (!number) {
        RejectEditText(owner, edit, notNumberMessage);
        return std::nullopt;
    }
    // Example with max 255: "300" reads as a number but is out of range, so the range message is
    // shown and the edit is emptied.
    if (*number < 0 || *number > max) {
        RejectEditText(owner, edit,
                       QStringLiteral("Any number outside this range. Please check number!"));
        return std::nullopt;
    }
    return number;
}

}  // namespace quillon
