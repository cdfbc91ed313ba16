// Process names and command lines in the Programs table: text of other users' choosing, shown as
// the characters it holds, never as markup, direction overrides or line breaks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include "gui/statistics/StatsTables.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/widgets/ShownText.h"

namespace quillon {
namespace {

using testing::AsShown;

// Builds a row with just a program name, its command line and one conversation; every other field
// of the row keeps its default.
ProgramRow Program(const std::string& name, const std::string& commandLine) {
    ProgramRow row;
    row.Program = name;
    row.CommandLine = commandLine;
    row.Conversations = 1;
    return row;
}

class ProgramTexts : public ::testing::Test {
  protected:
    // Each call replaces the model's table with a fresh one holding `rows`, so a test sees only
    // its own rows. It waits until the view is exposed, so that visualRect and hover events land
    // on laid-out cells.
    void Show(const std::vector<ProgramRow>& rows) {
        auto table = std::make_unique<ProgramTable>();
        table->Rows = rows;
        Model.SetTable(std::move(table));
        View.setModel(&Model);
        View.resize(700, 300);
        View.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
    }

    // Hovers the Program cell of `row` and gives the tooltip label that comes up.
    const QLabel* Hover(int row) {
        // Hides any tip left from the previous row first; otherwise QToolTip::isVisible would be
        // true at once and the old label could be returned.
        QToolTip::hideText();
        const QPoint at = View.visualRect(Model.index(row, 0)).center();
        // The help event is sent straight to the viewport, with the cell centre in viewport
        // coordinates and the same point mapped to global coordinates.
        QHelpEvent help(QEvent::ToolTip, at, View.viewport()->mapToGlobal(at));
        QApplication::sendEvent(View.viewport(), &help);
        // Gives up after 5000 ms; the nullptr then fails the caller's ASSERT_NE.
        if (!testing::WaitFor([] { return QToolTip::isVisible(); }, 5000))
            return nullptr;
        QTest::qWait(50);  // the tip lays its text out and paints
        // The tip is a top-level widget of Qt's QTipLabel class, so it is found by class name, and
        // only a visible one counts.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                return qobject_cast<const QLabel*>(widget);
        return nullptr;
    }

    QTableView View;
    // View is declared first, so &View already exists when this initializer runs.
    ProgramModel& Model = *NewProgramModel(&View);
};

// Each command line is HTML that would render as an image, headings, colour, a link, a 5000-pixel
// table or an entity. The tip must hold the same characters, stay narrower than 1000 pixels and
// leave the view open.
TEST_F(ProgramTexts, ACommandLineOfMarkupIsHoveredAsItsCharacters) {
    const std::vector<std::string> commandLines = {
        // Rendered, this would read /dev/zero until memory ran out.
        "<img src=/dev/zero>",
        "<h1>big</h1><font color=red>red</font><a href=\"https://example.com\">link</a>",
        "<table width=5000><tr><td>wide</td></tr></table>",
        "&lt;b&gt; and <b>bold</b>",
    };
    std::vector<ProgramRow> rows;
    for (const std::string& line : commandLines)
        rows.push_back(Program("prog " + std::to_string(100 + rows.size()), line));
    Show(rows);
    for (int row = 0; row < static_cast<int>(commandLines.size()); ++row) {
        SCOPED_TRACE(commandLines[row]);
        const QLabel* tip = Hover(row);
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(AsShown(*tip), QString::fromStdString(commandLines[row]));
        // A rendered `table width=5000` would make the label far wider than this.
        EXPECT_LT(tip->sizeHint().width(), 1000);
        EXPECT_TRUE(View.isVisible());
    }
    QToolTip::hideText();
}

TEST_F(ProgramTexts, DirectionOverridesAndLineBreaksInANameAreShownNotObeyed) {
    const struct {
        std::string Name;
        QString Shown;
    } cases[] = {
        // The override would turn "27204 exe.txt" into "40272 txt.exe".
        {"\u202Eexe.txt 27204", QStringLiteral("\\u202Eexe.txt 27204")},
        {"\u2067abc\u2069\u200F 812", QStringLiteral("\\u2067abc\\u2069\\u200F 812")},
        {"two\nlines\r 813", QStringLiteral("two\\u000Alines\\u000D 813")},
        {"esc\x1b[31m\x7f 814", QStringLiteral("esc\\u001B[31m\\u007F 814")},
        {"curl 815", QStringLiteral("curl 815")},
    };
    std::vector<ProgramRow> rows;
    for (const auto& c : cases)
        rows.push_back(Program(c.Name, "\u202E" + c.Name));
    Show(rows);
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        SCOPED_TRACE(cases[row].Name);
        // The Program column, column 0, shows the escaped name in the model's own text.
        EXPECT_EQ(Model.data(Model.index(row, 0)).toString(), cases[row].Shown);
        const QLabel* tip = Hover(row);
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(AsShown(*tip).startsWith(QStringLiteral("\\u202E")))
            << AsShown(*tip).toStdString();
    }
    // Hides the last tip so it does not linger into the tests that follow.
    QToolTip::hideText();
}

}  // namespace
}  // namespace quillon
