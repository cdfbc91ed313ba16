#pragma once
// The main window's title, made in one place from what it names: the program, a run as root, the
// capture files being loaded and the expressions in force.

#include <QString>
#include <QStringList>
#include <string>

namespace quillon {

struct TitleParts {
    bool RunsAsRoot = false;
    QStringList SourceFiles;        // the capture files being loaded; none for other sources
    std::string CaptureExpression;  // empty: none in force
    std::string DisplayExpression;  // empty: none in force
};

// The title for `parts`, on one line whatever the file names and expressions hold.
QString WindowTitle(const TitleParts& parts);

}  // namespace quillon
