#pragma once
// "Capture from command...": the command line whose standard output is a pcap stream, whether
// it runs through a shell, and the commands used last to pick from.

#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;

namespace quillon {

struct CommandChoice {
    QString Command;
    bool ThroughShell = false;
};

class CommandDialog : public QDialog {
    Q_OBJECT
  public:
    CommandDialog(QWidget* parent, const QStringList& recent, bool throughShell);
    CommandChoice Choice() const;

    QComboBox* CommandEdit = nullptr;
    QCheckBox* ThroughShell = nullptr;
    QDialogButtonBox* Buttons = nullptr;
};

// Runs the dialog over the recent commands (last used first); nothing when cancelled or empty.
std::optional<CommandChoice> RunCommandDialog(QWidget* owner, const QStringList& recent,
                                              bool throughShell);
using CommandDialogHandler =
    std::function<std::optional<CommandChoice>(const QStringList& recent, bool throughShell)>;
// Replaces the dialog (an empty handler restores the real one).
void SetCommandDialogHandler(CommandDialogHandler handler);

// The argv that runs `choice`: through "/bin/sh -c" when asked, otherwise the command split into
// words at blanks outside double quotes (QProcess::splitCommand; "" is a quote), with nothing
// expanded. Empty when there is no word.
std::vector<std::string> CommandArgv(const CommandChoice& choice);

// The recent list after `command` was used: it first, no repeats, at most `keep` entries.
QStringList WithRecentCommand(QStringList recent, const QString& command, int keep = 10);

}  // namespace quillon
