/*
 * Builds the main window's title by appending, in a fixed order, a root notice, the first source
 * file's name with a count of the others, and then the capture and view expressions after a dash
 * separator, before making the result one line.
 */
#include "gui/mainwindow/WindowTitle.h"

#include <QFileInfo>

#include "gui/widgets/OutsideText.h"

namespace quillon {
namespace {

const QString BaseTitle = QStringLiteral("Quillon for 2000");
const QString RootTitle =
    QStringLiteral(" - running as root; the capture helper lets your own user capture instead");
const QString Separator = QStringLiteral(" \u2014 ");

}  // namespace

QString WindowTitle(const TitleParts& parts) {
    QString title = BaseTitle;
    if (parts.RunsAsRoot)
        title += RootTitle;
    // Only the file name is shown, never the directory. For example, three files starting with
    // "/a/x.pcap" give " - x.pcap + 2 more".
    if (parts.SourceFiles.size() == 1)
        title += QStringLiteral(" - ") + QFileInfo(parts.SourceFiles.front()).fileName();
    else if (parts.SourceFiles.size() > 1)
        title += QStringLiteral(" - %1 + %2 more")
                     .arg(QFileInfo(parts.SourceFiles.front()).fileName())
                     .arg(parts.SourceFiles.size() - 1);
    // An empty expression means none is in force, so its part is left out.
    if (!parts.CaptureExpression.empty())
        title += Separator + QStringLiteral("capture: ") +
                 QString::fromStdString(parts.CaptureExpression);
    if (!parts.DisplayExpression.empty())
        title +=
            Separator + QStringLiteral("view: ") + QString::fromStdString(parts.DisplayExpression);
    return OneLineText(title);
}

}  // namespace quillon
