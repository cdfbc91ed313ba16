#include "gui/widgets/EditBytes.h"

#include <QLineEdit>
#include <QVariant>

namespace quillon {

namespace {

constexpr const char* TypingLimitProperty = "quillonTypingLimit";

}  // namespace

QString EditTextOfBytes(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string BytesOfEditText(const QString& text) {
    return text.toLatin1().toStdString();
}

// QLineEdit cuts any text, also one set by the program, to its maximum length; that limit is
// meant for typing, so it makes room for a longer text and comes back once the text fits it again
// (the user shortened it, or a handler rewrote it).
void SetEditTextUncut(QLineEdit* edit, const QString& text) {
    QVariant limit = edit->property(TypingLimitProperty);
    if (!limit.isValid()) {
        limit = edit->maxLength();
        edit->setProperty(TypingLimitProperty, limit);
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& now) {
            const int typingLimit = edit->property(TypingLimitProperty).toInt();
            if (now.size() <= typingLimit && edit->maxLength() != typingLimit)
                edit->setMaxLength(typingLimit);
        });
    }
    const int typingLimit = limit.toInt();
    edit->setMaxLength(text.size() > typingLimit ? static_cast<int>(text.size()) : typingLimit);
    edit->setText(text);  // not outside text
}

}  // namespace quillon
