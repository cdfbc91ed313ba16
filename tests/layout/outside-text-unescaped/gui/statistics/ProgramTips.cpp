// A command line handed to a tooltip as it is, and a model whose texts skip ShownInView.
#include <QLabel>

void ShowCommandLine(QLabel* label, const std::string& commandLine) {
    label->setToolTip(QString::fromStdString(commandLine));
}

QVariant ProgramModel::data(const QModelIndex& index, int role) const {
    return QString::fromStdString(Row(index.row()).CommandLine);
}
