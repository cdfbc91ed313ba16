/*
 * Routes each standard dialog through a replaceable handler: the message box, the save dialog and
 * the font dialog each use their handler when one is set and the real Qt dialog otherwise. The
 * file dialogs share one start-folder rule: the first one of the run opens in the dialog folder,
 * and every later call gets an empty start folder. Save filters arrive as "Name|pattern" pairs and
 * are turned into Qt name filters.
 */
#include "gui/dialogs/StandardDialogs.h"
#include "gui/widgets/OutsideText.h"

#include <algorithm>

#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

namespace quillon {
namespace {

MessageBoxHandler& messageHandler() {
    static MessageBoxHandler handler;
    return handler;
}
SaveDialogHandler& saveHandler() {
    static SaveDialogHandler handler;
    return handler;
}
FontDialogHandler& fontHandler() {
    static FontDialogHandler handler;
    return handler;
}
// Taken from the working directory on first use, then changed only by SetDialogFolder.
QString& dialogFolder() {
    static QString folder = QDir::currentPath();
    return folder;
}
// Set by the first FileDialogStartFolder call and never cleared.
bool& fileDialogShown() {
    static bool shown = false;
    return shown;
}

MessageAnswer RealMessageBox(const MessageRequest& r) {
    QMessageBox box(r.Owner);
    box.setWindowTitle(OneLineText(r.Caption));
    box.setText(ShownLiterally(r.Text));
    box.setInformativeText(ShownLiterally(r.Informative));
    switch (r.Icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    if (r.Buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Any result other than Yes counts as No.
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

// "Packet data|*.pd" -> "Packet data (*.pd)"
// "Name|pattern" pairs as Qt's name filters, "Name (pattern)" each.
QStringList QtFilters(const QString& filter) {
    const QStringList parts = filter.split('|');
    // Text without a '|' is passed on unchanged as the only filter.
    if (parts.size() < 2)
        return {filter};
    QStringList filters;
    // Parts are taken two at a time. A last part without a pattern is dropped, so "A|*.a|B" gives
    // only "A (*.a)".
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters.push_back(parts[i] + " (" + parts[i + 1] + ")");
    return filters;
}

QString RealSaveDialog(const SaveDialogRequest& r) {
    const QStringList filters = QtFilters(r.Filter);
    QFileDialog dialog(r.Owner, r.Title, FileDialogStartFolder());
    dialog.setNameFilters(filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(r.DefaultSuffix);
    // Keeps Qt's question before an existing file is overwritten.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // The suffix follows the type chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& chosen) {
                         // For "Packet data (*.pd)" the text inside the brackets is "*.pd", and
                         // the part after its first dot is "pd". A bare "*" gives an empty suffix.
                         const QString pattern = chosen.section('(', 1).section(')', 0, 0);
                         dialog.setDefaultSuffix(pattern.section('.', 1));
                     });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    if (r.ChosenFilter != nullptr)
        *r.ChosenFilter =
            std::max(0, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())));
    return dialog.selectedFiles().first();
}

}  // namespace

MessageAnswer ShowMessage(QWidget* owner, const QString& text, MessageIcon icon,
                          MessageButtons buttons, const QString& caption) {
    return ShowMessage(MessageRequest{owner, text, caption, icon, buttons, QString()});
}
MessageAnswer ShowMessage(const MessageRequest& request) {
    return messageHandler() ? messageHandler()(request) : RealMessageBox(request);
}
void SetMessageBoxHandler(MessageBoxHandler handler) {
    messageHandler() = std::move(handler);
}

QString RunSaveDialog(const SaveDialogRequest& request) {
    return saveHandler() ? saveHandler()(request) : RealSaveDialog(request);
}
void SetSaveDialogHandler(SaveDialogHandler handler) {
    saveHandler() = std::move(handler);
}

void SetDialogFolder(const QString& folder) {
    dialogFolder() = folder;
}
QString DialogFolder() {
    return dialogFolder();
}

QString FileDialogStartFolder() {
    // For example, the first call with the dialog folder /data returns /data, and every later call
    // returns an empty string.
    if (fileDialogShown())
        return QString();
    fileDialogShown() = true;
    return dialogFolder();
}

QString AbsoluteDialogPath(const QString& path) {
    // An empty path stays empty. With the dialog folder /home/a, "caps/../x.pcap" becomes
    // /home/a/x.pcap, and an absolute path is only cleaned.
    return path.isEmpty() ? path : QDir::cleanPath(QDir(dialogFolder()).absoluteFilePath(path));
}

bool RunFontDialog(QWidget* owner, QFont& font) {
    if (fontHandler())
        return fontHandler()(owner, font);
    // Every face of the system is offered, whatever it writes; the dialog opens on `font`.
    QFontDialog dialog(font, owner);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Only a confirmed dialog writes into `font`; a cancel leaves it as it was.
    font = dialog.selectedFont();
    return true;
}
void SetFontDialogHandler(FontDialogHandler handler) {
    fontHandler() = std::move(handler);
}

}  // namespace quillon
