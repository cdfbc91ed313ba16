#pragma once
// The program's modal questions and file choices, each behind one function that tests replace.

#include <QString>
#include <functional>

#include "gui/program/Termination.h"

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
    QString Filter;         // as "Packet data|*.pd", several as "pcap|*.pcap|Packet data|*.pd"
    QString DefaultSuffix;  // as "pd"
    // When set, the index of the filter pair chosen (0 the first) is put here.
    int* ChosenFilter = nullptr;
};
// Runs the save dialog (it asks before an existing file is picked); empty when cancelled.
QString RunSaveDialog(const SaveDialogRequest& request);
using SaveDialogHandler = std::function<QString(const SaveDialogRequest&)>;
void SetSaveDialogHandler(SaveDialogHandler handler);

// Where the file dialogs start. Qt opens each where the last one of the run was left; the first
// has nowhere to go back to and opens in the dialog folder: the directory the program was started
// in, until SetDialogFolder names another. The process's working directory is never changed, so
// the threads that run meanwhile keep theirs.
void SetDialogFolder(const QString& folder);
QString DialogFolder();
// The directory to open a new file dialog in: the dialog folder for the first one of the run,
// nothing after it, so that Qt opens the dialog where the last one was left.
QString FileDialogStartFolder();
// `path` as an absolute path; a relative one is taken from the dialog folder, where a relative
// path from a file dialog has always landed.
QString AbsoluteDialogPath(const QString& path);

// Runs the font dialog starting at `font`; true and the chosen font in `font` when confirmed.
bool RunFontDialog(QWidget* owner, QFont& font);
using FontDialogHandler = std::function<bool(QWidget*, QFont&)>;
void SetFontDialogHandler(FontDialogHandler handler);

}  // namespace quillon
