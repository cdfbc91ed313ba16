// The status bar at the window's default size: all five panels in sight and whole with the
// counts and sizes of a long capture.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>

#include "core/view/StatusTexts.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using StatusBarAtDefaultSize = testing::MainWindowTest;

TEST_F(StatusBarAtDefaultSize, EveryPanelIsWholeAndInSightWithSevenDigitCounts) {
    ShowWindow();
    const int windowWidth = Form->width();
    auto* bar = Form->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
    ASSERT_NE(bar, nullptr);
    // A capture of millions of packets, and the 120,000 packets whose size once pushed the
    // fifth panel out of sight.
    for (const std::int64_t size : {std::int64_t{7'031} * 1024, std::int64_t{9'999'999} * 1024}) {
        Form->SetStatusPanel(0, QString::fromStdString(LocalMachineIpText("255.255.255.255")));
        Form->SetStatusPanel(1, QString::fromStdString(TotalPacketCountText(9'999'999)));
        Form->SetStatusPanel(2, QString::fromStdString(ViewPacketCountText(9'999'999)));
        Form->SetStatusPanel(3, QString::fromStdString(CaptureSizeText(size)));
        QTest::qWait(20);
        int left = -1;
        for (int panel = 0; panel < 5; ++panel) {
            auto* label = bar->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(panel));
            ASSERT_NE(label, nullptr);
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_LE(label->sizeHint().width(), label->width()) << "cut at the right";
            EXPECT_GT(label->x(), left) << "over the panel before it";
            left = label->geometry().right();
            EXPECT_LE(label->mapTo(Form.get(), QPoint(label->width(), 0)).x(), windowWidth)
                << "panel " << panel << " runs past the window's edge";
            EXPECT_TRUE(label->isVisible());
        }
    }
    EXPECT_EQ(Form->StatusPanelText(3), QStringLiteral("Capture size 9,999,999 KB"));
    // A picture for a person to look at, where QUILLON_TEST_SCREENSHOTS names a directory.
    if (const QString dir = qEnvironmentVariable("QUILLON_TEST_SCREENSHOTS"); !dir.isEmpty())
        Form->grab().save(dir + QStringLiteral("/status-bar-default-size.png"));
}

}  // namespace
}  // namespace quillon
