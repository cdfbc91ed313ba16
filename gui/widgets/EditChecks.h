#pragma once
// What the two filter editors (the Filter options dialog and the View Options panel) do alike to
// their edits: white or silver, the number checks while typing, and reading an edit as a number.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;
class QObject;
class QWidget;

namespace quillon {

// White and enabled when the current choice makes the edit usable, silver and disabled otherwise.
void SetEditUsable(QLineEdit* edit, bool usable);
template <std::size_t N>
void SetEditsUsable(const std::array<QLineEdit*, N>& edits, bool usable) {
    for (QLineEdit* edit : edits)
        SetEditUsable(edit, usable);
}

// The edit's text by the number rule; nothing when it is not a number.
std::optional<std::int32_t> EditNumber(const QLineEdit* edit);

// A rejected text: the message (owned by `owner`), then the edit emptied and focused again.
void RejectEditText(QWidget* owner, QLineEdit* edit, const QString& message);

// The key-release check of a port or octet edit: an empty text passes; a text that is not a number
// gets `notNumberMessage`, a number outside 0..`max` the range message, and either is rejected.
// Gives the number when the text passed with one.
std::optional<std::int32_t> CheckNumberEdit(QWidget* owner, QLineEdit* edit, std::int32_t max,
                                            const QString& notNumberMessage);

// Runs `keyUp` after every key released in one of `edits` and `exit` when the focus leaves one for
// another control (a message box or another window taking the focus is no exit, so a rejected text
// is not rewritten before it is emptied). The watcher belongs to `parent`.
using EditHandler = std::function<void(QLineEdit*)>;
void WatchEdit(QObject* parent, QLineEdit* edit, EditHandler keyUp, EditHandler exit);
template <std::size_t N>
void WatchEdits(QObject* parent, const std::array<QLineEdit*, N>& edits, const EditHandler& keyUp,
                const EditHandler& exit) {
    for (QLineEdit* edit : edits)
        WatchEdit(parent, edit, keyUp, exit);
}

inline const QString BadPortNumberText = QStringLiteral("Bad port number. Please check number!");
inline const QString BadIpAddressText = QStringLiteral("Bad IP address. Please check number!");

}  // namespace quillon
