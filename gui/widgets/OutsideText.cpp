#include "gui/widgets/OutsideText.h"

#include <QTextDocument>

#include "core/util/VisibleText.h"

namespace quillon {
namespace {

// Every acting character of `text` by its code; line feeds stay when `keepLines`, tabs when
// `keepTabs`.
QString Visible(const QString& text, bool keepLines, bool keepTabs = false) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (IsActingCharacter(u) && !(keepLines && u == u'\n') && !(keepTabs && u == u'\t'))
            shown += QString::fromStdString(ActingCharacterText(u));
        else
            shown += c;
    }
    return shown;
}

}  // namespace

QString OneLineText(const QString& text) {
    return Visible(text, false);
}

QString ShownLiterally(const QString& text) {
    const QString visible = Visible(text, true);
    if (!Qt::mightBeRichText(visible))
        return visible;
    // As rich text of its own: every "<" and "&" escaped, line breaks as <br>.
    return Qt::convertFromPlainText(visible, Qt::WhiteSpaceNormal);
}

QString ShownAsPlainText(const QString& text) {
    return Visible(text, true, true);
}

QVariant ShownInView(const QVariant& value, int role) {
    if (value.typeId() != QMetaType::QString)
        return value;
    if (role == Qt::DisplayRole)
        return OneLineText(value.toString());
    if (role == Qt::ToolTipRole)
        return ShownLiterally(value.toString());
    return value;
}

}  // namespace quillon
