// Files named to the window (File > Open, the command line, a second start): a name of markup is
// shown as its characters.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/widgets/ShownText.h"

namespace quillon {
namespace {

class NamedFiles : public testing::MainWindowTest {
  protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

TEST_F(NamedFiles, AFileNamedInMarkupIsNamedLiterallyInTheErrorBox) {
    const QString path = Path(QStringLiteral("<h1>BIG.pcap"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no capture file");
    file.close();
    Form->OpenCaptureFile(path);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    const testing::SeenBox seen = testing::ShowInRealBox(Messages[0]);
    ASSERT_TRUE(seen.Shown);
    EXPECT_TRUE(seen.Text.startsWith(path + QLatin1Char('\n'))) << seen.Text.toStdString();
}

}  // namespace
}  // namespace quillon
