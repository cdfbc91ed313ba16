#pragma once
// The program's modal questions and file choices, each behind one function that tests replace.

#include <QString>
#include <functional>

#include "gui/widgets/Termination.h"

class QWidget;
class QFont;

namespace quillon {

enum class MessageIcon { None, Information, Error };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
    QWidget* Owner = nullptr;
    QString Text;
    QString Caption;
    MessageIcon Icon = MessageIcon::None;
    MessageButtons Buttons = MessageButtons::Ok;
    QString Informative;  // a smaller text below the message, as a hint; none when empty
};

// Shows a modal message box (caption "Quillon" unless given) and gives the answer.
MessageAnswer ShowMessage(QWidget* owner, const QString& text, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok,
                          const QString& caption = QStringLiteral("Quillon"));
// Shows `request` as a modal message box and gives the answer.
MessageAnswer ShowMessage(const MessageRequest& request);
using MessageBoxHandler = std::function<MessageAnswer(const MessageRequest&)>;
// Replaces the message box (an empty handler restores the real one).
void SetMessageBoxHandler(MessageBoxHandler handler);

struct SaveDialogRequest {
    QWidget* Owner = nullptr;
    QString Title;
    QString Filter;         // as "Packet data|*.pd"
    QString DefaultSuffix;  // as "pd"
};
// Runs the save dialog (it asks before an existing file is picked); empty when cancelled.
QString RunSaveDialog(const SaveDialogRequest& request);
using SaveDialogHandler = std::function<QString(const SaveDialogRequest&)>;
void SetSaveDialogHandler(SaveDialogHandler handler);

// Runs the font dialog starting at `font`; true and the chosen font in `font` when confirmed.
bool RunFontDialog(QWidget* owner, QFont& font);
using FontDialogHandler = std::function<bool(QWidget*, QFont&)>;
void SetFontDialogHandler(FontDialogHandler handler);

}  // namespace quillon
