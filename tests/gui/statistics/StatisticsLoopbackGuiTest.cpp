// The Statistics window during a real capture to memory on the loopback interface. Skips without
// the right to capture. With QUILLON_STATISTICS_SCREENSHOT set to a file name it runs longer and
// saves a picture of the window there (the README's, taken under Xvfb).
#include <gtest/gtest.h>

#include <QLineSeries>
#include <QPixmap>
#include <QTableView>
#include <thread>

#include "core/stats/TrafficStats.h"
#include "core/util/Format.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/statistics/RateChart.h"
#include "gui/statistics/StatisticsWindow.h"
#include "gui/statistics/StatsTables.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using StatisticsLoopback = testing::MainWindowTest;

TEST_F(StatisticsLoopback, ChartConversationsAndTotalsFollowALiveCapture) {
    const QString screenshot = qEnvironmentVariable("QUILLON_STATISTICS_SCREENSHOT");
    const int seconds = screenshot.isEmpty() ? 3 : 12;
    ChooseAdapter("lo");
    testing::Control<QAction>(*Form, "ToMemory1")->trigger();
    // Loopback addresses of their own, so all three direction classes show.
    State().HostAddress = {127, 0, 0, 1};
    testing::Control<QPushButton>(*Form, "Button1")->click();
    if (MissingCaptureRights())
        GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
    ASSERT_TRUE(Form->Capturing()) << MessageTexts().join("|").toStdString();
    StatisticsWindow* window = StatisticsWindow::ShowFor(*Form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    const std::uint16_t port = 47321;
    const live::Fd inSink = live::UdpSink("127.0.0.1", port);
    const live::Fd throughSink = live::UdpSink("127.0.0.5", port);
    const live::Fd fromPeer = live::BoundSocket(SOCK_DGRAM, 0, "127.0.0.2", 0);
    const live::Fd fromHost = live::BoundSocket(SOCK_DGRAM, 0, "127.0.0.1", 0);
    const live::Fd between = live::BoundSocket(SOCK_DGRAM, 0, "127.0.0.4", 0);
    const live::Fd icmp = live::BoundSocket(SOCK_RAW, IPPROTO_ICMP, "127.0.0.2", 0);
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        // Rates that change over time, so the chart has a shape.
        const int burst = 5 + (tenth / 10 % 4) * 10;
        for (int i = 0; i < burst; ++i)
            live::SendUdp(fromPeer, "127.0.0.1", port, live::Bytes(200, 'i'));
        for (int i = 0; i < burst / 2; ++i)
            live::SendUdp(fromHost, "127.0.0.3", port, live::Bytes(600, 'o'));
        live::SendUdp(between, "127.0.0.5", port, live::Bytes(1200, 't'));
        live::SendPing(icmp, "127.0.0.1", 0x5153, static_cast<std::uint16_t>(tenth), "ping");
        QTest::qWait(100);
    }
    QTest::qWait(1100);  // one more sample and one more update of the window

    const QLineSeries* in = window->PacketChart->Line(0);
    EXPECT_GE(in->count(), seconds);
    double inPackets = 0;
    for (int i = 0; i < in->count(); ++i)
        inPackets += in->at(i).y();
    EXPECT_GT(inPackets, 0);
    EXPECT_GT(window->PacketChart->Line(1)->count(), 0);
    EXPECT_GE(window->Conversations->rowCount(), 4);  // in, out, through, ping
    if (!screenshot.isEmpty()) {
        EXPECT_TRUE(window->grab().save(screenshot, "PNG"));
    }

    testing::Control<QPushButton>(*Form, "Button2")->click();
    QTest::qWait(100);
    window->UpdateStatistics();
    const TrafficStats* stats = State().Session.Statistics();
    // The statistics count what the store holds, and the totals say so.
    EXPECT_EQ(stats->Totals().AllPackets(),
              static_cast<std::uint64_t>(State().Store.PacketCount()));
    EXPECT_EQ(window->Totals->Text(6, 1),
              QString::fromStdString(GroupedDecimal(State().Store.PacketCount())));
    EXPECT_FALSE(stats->Running());
}

}  // namespace
}  // namespace quillon
