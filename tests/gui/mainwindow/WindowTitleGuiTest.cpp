// The main window's title: what it names, in order, and on one line.
#include <gtest/gtest.h>

#include "gui/mainwindow/WindowTitle.h"

namespace quillon {
namespace {

// One row of the table; the name is passed to the failure message so that a failing row can be
// told apart from the others checked in the same loop.
struct TitleCase {
    const char* name;
    TitleParts parts;
    QString expected;
};

TEST(WindowTitle, NamesTheRunTheFilesAndTheExpressionsInForce) {
    // Added straight after the program name and before any file part, as the root and "everything
    // at once" rows show.
    const QString root =
        QStringLiteral(" - running as root; the capture helper lets your own user capture instead");
    // The separators differ: " - " comes before the file part, and an em dash comes before each
    // expression. With several files only the first is named, without its folder, followed by the
    // count of the rest: 3 files give "a.pcap + 2 more".
    const TitleCase cases[] = {
        {"nothing", {}, QStringLiteral("Quillon for 2000")},
        {"root", {true, {}, "", ""}, QStringLiteral("Quillon for 2000") + root},
        {"one file, named without its folder",
         {false, {QStringLiteral("/tmp/a/one.pcap")}, "", ""},
         QStringLiteral("Quillon for 2000 - one.pcap")},
        {"several files",
         {false,
          {QStringLiteral("/x/a.pcap"), QStringLiteral("b.pcap"), QStringLiteral("c")},
          "",
          ""},
         QStringLiteral("Quillon for 2000 - a.pcap + 2 more")},
        {"everything at once",
         {true, {QStringLiteral("a.pcap")}, "udp", "host 198.18.0.1"},
         QStringLiteral("Quillon for 2000") + root +
             QStringLiteral(" - a.pcap \u2014 capture: udp \u2014 view: host 198.18.0.1")},
        {"a view expression only",
         {false, {}, "", "tcp"},
         QStringLiteral("Quillon for 2000 \u2014 view: tcp")},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(WindowTitle(c.parts), c.expected) << c.name;
}

TEST(WindowTitle, StaysOnOneLineWhateverAFileNameHolds) {
    TitleParts parts;
    // The name holds both a line feed and a carriage return. Only their absence and the start of
    // the title are checked, not what replaces them.
    parts.SourceFiles = {QStringLiteral("/tmp/two\nlines\r.pcap")};
    const QString title = WindowTitle(parts);
    EXPECT_FALSE(title.contains(QLatin1Char('\n')));
    EXPECT_FALSE(title.contains(QLatin1Char('\r')));
    EXPECT_TRUE(title.startsWith(QStringLiteral("Quillon for 2000 - two")));
}

}  // namespace
}  // namespace quillon
