#pragma once
// Text from outside the program (process names and command lines, host names, file names,
// libpcap's and the system's messages) as any widget shows it literally. Every text setter and
// every model's shown text goes through here (scripts/check-outside-text fails otherwise).

#include <QString>
#include <QVariant>

namespace quillon {

// `text` for one line (a table cell, a window title, a combo box entry): every control and
// direction character, line breaks included, shown by its code ("\u202E") instead of obeyed.
QString OneLineText(const QString& text);

// `text` for a widget that may take rich text (a tooltip, a label, a message box): control and
// direction characters shown by their code, line breaks kept, and written as escaped rich text
// where Qt would otherwise take it for markup, so that "<img src=...>" shows as those characters.
QString ShownLiterally(const QString& text);

// `text` for a plain-text view of many lines (a stream's contents): control and direction
// characters shown by their code, line feeds and tabs kept.
QString ShownAsPlainText(const QString& text);

// What a model gives for `role`: a display text as OneLineText, a tooltip as ShownLiterally,
// anything else unchanged.
QVariant ShownInView(const QVariant& value, int role);

}  // namespace quillon
