/*
 * Asks for a command line whose standard output is a pcap stream. The user picks from or edits the
 * recent commands in an editable combo box and ticks whether to run it through a shell.
 * RunCommandDialog gets a CommandChoice from a stored replacement handler or from the dialog, and
 * treats a blank command as no choice. CommandArgv turns a choice into the argv to execute.
 * WithRecentCommand keeps the recent list ordered with the last used command first.
 */
#include "gui/dialogs/CommandDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QVBoxLayout>

namespace quillon {
namespace {

// A function-local static that stays empty until SetCommandDialogHandler stores a replacement.
CommandDialogHandler& commandHandler() {
    static CommandDialogHandler handler;
    return handler;
}

}  // namespace

CommandDialog::CommandDialog(QWidget* parent, const QStringList& recent, bool throughShell)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CommandDialog"));
    setWindowTitle(QStringLiteral("Capture from command"));
    auto* layout = new QVBoxLayout(this);
    auto* label =
        new QLabel(QStringLiteral("Command that writes pcap to its standard output, e.g.\n"
                                  "ssh host tcpdump -i eth0 -U -w - not port 22"),
                   this);
    layout->addWidget(label);
    CommandEdit = new QComboBox(this);
    CommandEdit->setObjectName(QStringLiteral("CommandEdit"));
    CommandEdit->setEditable(true);
    // Typed text is not added to the list; the caller updates the recent commands through
    // WithRecentCommand.
    CommandEdit->setInsertPolicy(QComboBox::NoInsert);
    CommandEdit->addItems(recent);  // not outside text
    CommandEdit->setMinimumContentsLength(48);
    label->setBuddy(CommandEdit);
    layout->addWidget(CommandEdit);
    ThroughShell = new QCheckBox(QStringLiteral("through a shell"), this);
    ThroughShell->setObjectName(QStringLiteral("ThroughShell"));
    ThroughShell->setChecked(throughShell);
    layout->addWidget(ThroughShell);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CommandChoice CommandDialog::Choice() const {
    // The text is trimmed, so leading or trailing blanks never reach the command.
    return {CommandEdit->currentText().trimmed(), ThroughShell->isChecked()};
}

std::optional<CommandChoice> RunCommandDialog(QWidget* owner, const QStringList& recent,
                                              bool throughShell) {
    std::optional<CommandChoice> choice;
    if (commandHandler()) {
        choice = commandHandler()(recent, throughShell);
    } else {
        CommandDialog dialog(owner, recent, throughShell);
        if (dialog.exec() == QDialog::Accepted)
            choice = dialog.Choice();
    }
    // Trimming here too means a blank command from a handler is dropped just like one from the
    // dialog, and both count as cancelled.
    if (choice && choice->Command.trimmed().isEmpty())
        return std::nullopt;
    return choice;
}

void SetCommandDialogHandler(CommandDialogHandler handler) {
    commandHandler() = std::move(handler);
}

std::vector<std::string> CommandArgv(const CommandChoice& choice) {
    // Through a shell, the whole text is a single argument after "-c". Otherwise splitCommand
    // splits at blanks outside double quotes. Each word is encoded with QFile::encodeName, the
    // local file-name encoding.
    const QStringList words =
        choice.ThroughShell
            ? QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), choice.Command}
            : QProcess::splitCommand(choice.Command);
    std::vector<std::string> argv;
    for (const QString& word : words)
        argv.push_back(QFile::encodeName(word).toStdString());
    // The shell form always has three words, so a blank command must be caught here. A blank
    // command split by splitCommand already gives an empty list.
    if (choice.ThroughShell && choice.Command.trimmed().isEmpty())
        argv.clear();
    return argv;
}

// Example: recent {a, b, c}, command b, keep 2. Removing b gives {a, c}, prepending gives {b, a,
// c}, and trimming the end gives {b, a}.
QStringList WithRecentCommand(QStringList recent, const QString& command, int keep) {
    recent.removeAll(command);
    recent.prepend(command);
    while (recent.size() > keep)
        recent.removeLast();
    return recent;
}

}  // namespace quillon
