// The Statistics window over a scripted capture: datagrams recorded into the store and counted by
// the statistics as the worker does, with the conversation thread's steps driven by the test.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCategoryAxis>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/stats/TrafficStats.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/statistics/RateChart.h"
#include "gui/statistics/StatisticsSettings.h"
#include "gui/statistics/StatisticsWindow.h"
#include "gui/statistics/StatsTables.h"
#include "gui/streams/FollowStreamWindow.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/datagram/Ipv6Fixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;

// Host is the address the window treats as this machine. Peer to Host counts as In, Host to Peer
// as Out, and Peer to Far as Through, which is how the totals in these tests add up.
constexpr Ipv4Octets Host{198, 18, 0, 1};
constexpr Ipv4Octets Peer{198, 18, 0, 2};
constexpr Ipv4Octets Far{198, 18, 0, 3};

// Each test starts with a main window whose store was reset, statistics begun at live pace, the
// Statistics window exposed, and a Fatal-mode model tester over the conversations, so any
// inconsistent model signal during an update aborts the test.
class StatisticsWindowTest : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        State().HostAddress = Host;
        // The store is reset before recording, so the packet counts compared below start from
        // nothing.
        ASSERT_TRUE(State().Store.ResetCaptureStore(1));
        Stats = State().Session.Statistics();
        ASSERT_NE(Stats, nullptr);
        // Live pace is what makes the chart show only the last minute while the capture runs, as
        // the chart test expects.
        Stats->Begin(TrafficStats::Pace::Live, false);
        Window = StatisticsWindow::ShowFor(*Form);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
        Tester = std::make_unique<QAbstractItemModelTester>(
            Window->Conversations, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void TearDown() override {
        // The tester is released before the base teardown, the reverse of the order SetUp built
        // them in.
        Tester.reset();
        MainWindowTest::TearDown();
    }

    // Records one datagram into the store and the statistics, as the worker does.
    void Capture(const testing::DatagramSpec& spec, int copies = 1) {
        const std::vector<std::uint8_t> bytes = MakeDatagram(spec);
        const ByteView view(bytes.data(), bytes.size());
        // The header is decoded against Host, which decides the direction class the statistics
        // count the datagram under.
        const IpHeader header = DecodeIpHeader(view, Host);
        PortPair ports;
        // ICMP has no ports, so its PortPair stays default; every other protocol reads ports after
        // the IP header.
        if (header.Protocol != ProtocolIcmp)
            ports = DecodePorts(view, header.HeaderLength);
        // Each copy goes both into the store and into the statistics, with stamps one apart from a
        // fixed base, so the store's count and the statistics' totals can be compared.
        for (int i = 0; i < copies; ++i) {
            ASSERT_TRUE(testing::RecordDatagram(State().Store, bytes, Host));
            Stats->Record(header, ports, 1'700'000'000'000'000 + i);
        }
        Stats->Flush();
    }

    // A TCP exchange with the host, an ICMP ping through, a UDP burst from the host.
    void CaptureFixtures() {
        Capture(Packet(ProtocolTcp, Peer, Host, 1025, 80), 3);
        Capture(Packet(ProtocolTcp, Host, Peer, 80, 1025), 2);
        Capture(Packet(ProtocolIcmp, Peer, Far), 1);
        Capture(Packet(ProtocolUdp, Host, Far, 5000, 53), 4);
        Stats->Drain();
        Refresh();
    }

    // The conversations asked for are prepared on the statistics' thread; this waits until the
    // window has swapped them in.
    void WaitForConversations() const {
        ASSERT_TRUE(testing::WaitFor([this] { return !Window->ConversationsPending(); }, 10000));
    }

    // UpdateStatistics asks for new conversations, and the wait lets the window swap them in
    // before the test reads any cell.
    void Refresh() const {
        Window->UpdateStatistics();
        WaitForConversations();
    }

    QStringList RowTexts(int row) const {
        QStringList texts;
        const auto* model = Window->Conversations;
        for (int column = 0; column < model->columnCount(); ++column)
            texts << model->data(model->index(row, column)).toString();
        return texts;
    }

    // Reads a single column by its enum position in the row's texts.
    QString Cell(int row, ConversationColumn column) const {
        return RowTexts(row)[static_cast<int>(column)];
    }

    // Returns the first row with that protocol, or -1 when there is none; the callers use it where
    // each protocol has one row.
    int RowOfProtocol(const QString& protocol) const {
        for (int row = 0; row < Window->Conversations->rowCount(); ++row)
            if (Cell(row, ConversationColumn::Protocol) == protocol)
                return row;
        return -1;
    }

    TrafficStats* Stats = nullptr;
    StatisticsWindow* Window = nullptr;
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

// With the window hidden, the menu entry must show it again rather than make a second
// StatisticsWindow under the form.
TEST_F(StatisticsWindowTest, MenuEntryOpensTheOneWindow) {
    Window->hide();
    testing::Control<QAction>(*Form, "Statistics1")->trigger();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Form->findChildren<StatisticsWindow*>().size(), 1);
    EXPECT_TRUE(
        Form->menuBar()->actions().contains(testing::Control<QAction>(*Form, "Statistics1")));
}

// Over 70 sampled seconds, `second % 5` gives 1, 2, 3, 4, 0 In copies in turn, with one Out each
// second and nothing through. SampleSecond closes each second.
TEST_F(StatisticsWindowTest, ChartShowsTheLastMinuteWhileCapturingAndTheWholeCaptureAfter) {
    const int seconds = 70;
    for (int second = 1; second <= seconds; ++second) {
        Capture(Packet(ProtocolUdp, Peer, Host, 1, 2), second % 5);  // In
        Capture(Packet(ProtocolUdp, Host, Peer, 2, 1), 1);           // Out
        Stats->SampleSecond();
    }
    Window->UpdateStatistics();
    const QLineSeries* in = Window->PacketChart->Line(0);
    // While live, only LiveSeconds points remain. The first is second 11 and the last is second
    // 70, 60 points in all, with x counting seconds from 1.
    ASSERT_EQ(in->count(), StatisticsWindow::LiveSeconds);
    EXPECT_EQ(in->at(0), QPointF(11, 11 % 5));
    EXPECT_EQ(in->at(59), QPointF(70, 0));
    EXPECT_EQ(Window->PacketChart->Line(1)->at(59), QPointF(70, 1));
    EXPECT_EQ(Window->PacketChart->Line(2)->at(59), QPointF(70, 0));
    const double udpBytes = MakeDatagram(Packet(ProtocolUdp, Peer, Host, 1, 2)).size();
    // The byte chart carries the packet count times the datagram's size: second 11 has 11 % 5 = 1
    // copy, so one datagram's bytes.
    EXPECT_EQ(Window->ByteChart->Line(0)->at(0), QPointF(11, udpBytes * (11 % 5)));

    // After End, the same series covers all 70 seconds from second 1, which had 1 % 5 = 1 In copy.
    Stats->End();  // the capture stopped
    Window->UpdateStatistics();
    ASSERT_EQ(in->count(), seconds);
    EXPECT_EQ(in->at(0), QPointF(1, 1));
    EXPECT_EQ(in->at(69), QPointF(70, 0));
}

TEST_F(StatisticsWindowTest, ConversationsAndTotalsOfTheFixtures) {
    CaptureFixtures();
    ASSERT_EQ(Window->Conversations->rowCount(), 3);
    const int tcp = RowOfProtocol("TCP");
    // The host is end A with port 80. A to B is 2 packets of 40 bytes (80), and B to A is 3
    // packets (120).
    EXPECT_EQ(RowTexts(tcp).mid(0, 9), QStringList({"198.18.0.1", "80", "198.18.0.2", "1025", "TCP",
                                                    "2", "80", "3", "120"}));
    const int icmp = RowOfProtocol("ICMP");
    // The ICMP row has empty ports, and its one 28-byte packet counts as A to B.
    EXPECT_EQ(RowTexts(icmp).mid(0, 9),
              QStringList({"198.18.0.2", "", "198.18.0.3", "", "ICMP", "1", "28", "0", "0"}));

    const auto* totals = Window->Totals;
    // Rows TCP, UDP, ICMP, In, Out, Through, All; columns caption, packets, share, bytes, share.
    EXPECT_EQ(totals->Text(0, 1), "5");
    EXPECT_EQ(totals->Text(0, 2), "50.0 %");
    EXPECT_EQ(totals->Text(1, 1), "4");
    EXPECT_EQ(totals->Text(3, 0), "In");
    EXPECT_EQ(totals->Text(3, 1), "3");
    EXPECT_EQ(totals->Text(4, 1), "6");
    EXPECT_EQ(totals->Text(5, 1), "1");
    EXPECT_EQ(totals->Text(5, 2), "10.0 %");
    EXPECT_EQ(totals->Text(6, 1), "10");
    EXPECT_EQ(totals->Text(6, 2), "100.0 %");
    EXPECT_EQ(Window->DroppedLabel->text(), "Dropped by the kernel: 0");
    EXPECT_EQ(Window->LostLabel->text(), "Missing from the conversations: 0");

    // Without split ports, conversations join by address. Each pair here has one conversation per
    // protocol, so three rows remain, with empty port cells.
    Window->SplitPorts->setChecked(false);
    WaitForConversations();
    EXPECT_EQ(Window->Conversations->rowCount(), 3);
    EXPECT_EQ(Cell(RowOfProtocol("TCP"), ConversationColumn::PortA), "");
}

TEST_F(StatisticsWindowTest, SortsByValueInEitherOrderAndKeepsTheSelection) {
    // Counts and addresses whose texts sort otherwise than their values: 9 x 28 = 252 bytes
    // against 28000, 198.18.0.10 after 198.18.0.2. The host is end A of all three.
    Capture(Packet(ProtocolIcmp, Peer, Host), 9);
    Capture(Packet(ProtocolIcmp, Far, Host), 1000);
    Capture(Packet(ProtocolIcmp, {198, 18, 0, 10}, Host), 100);
    Stats->Drain();
    Refresh();
    const int bytes = static_cast<int>(ConversationColumn::BytesBtoA);
    Window->ConversationView->sortByColumn(bytes, Qt::AscendingOrder);
    WaitForConversations();
    EXPECT_EQ(Cell(0, ConversationColumn::BytesBtoA), "252");
    EXPECT_EQ(Cell(2, ConversationColumn::BytesBtoA), "28,000");
    Window->ConversationView->sortByColumn(bytes, Qt::DescendingOrder);
    WaitForConversations();
    EXPECT_EQ(Cell(0, ConversationColumn::BytesBtoA), "28,000");
    Window->ConversationView->sortByColumn(static_cast<int>(ConversationColumn::AddressB),
                                           Qt::AscendingOrder);
    WaitForConversations();
    EXPECT_EQ(Cell(0, ConversationColumn::AddressB), "198.18.0.2");
    EXPECT_EQ(Cell(2, ConversationColumn::AddressB), "198.18.0.10");

    // The order and the selected conversation outlive an update.
    Window->ConversationView->selectRow(2);
    Capture(Packet(ProtocolIcmp, Peer, Host), 1);
    Stats->Drain();
    Refresh();
    EXPECT_EQ(Cell(0, ConversationColumn::PacketsBtoA), "10");
    EXPECT_EQ(Cell(Window->ConversationView->currentIndex().row(), ConversationColumn::AddressB),
              "198.18.0.10");
}

// With UDP hidden and only in/out shown, just the TCP conversation remains, and its counts come
// from the listed packets alone.
TEST_F(StatisticsWindowTest, ListedPacketsOnlyFollowsTheViewOptionsInMemoryMode) {
    CaptureFixtures();
    State().ViewSettings.Udp = false;
    State().ViewSettings.Direction = FilterDirection::InputOutput;  // drops the ICMP through
    Window->ListedOnly->setChecked(true);
    WaitForConversations();
    ASSERT_EQ(Window->Conversations->rowCount(), 1);
    EXPECT_EQ(Cell(0, ConversationColumn::Protocol), "TCP");
    EXPECT_EQ(Cell(0, ConversationColumn::PacketsAtoB), "2");
    EXPECT_EQ(Cell(0, ConversationColumn::PacketsBtoA), "3");

    // A changed view starts over; packets stored since are added.
    State().ViewSettings = FilterSettings{};
    Capture(Packet(ProtocolUdp, Host, Far, 5000, 53), 1);
    Refresh();
    ASSERT_EQ(Window->Conversations->rowCount(), 3);
    EXPECT_EQ(Cell(RowOfProtocol("UDP"), ConversationColumn::PacketsAtoB), "5");

    // In the file modes the box is off and the statistics' own table shows.
    State().CaptureMode = CaptureMode::BinaryFull;
    State().ViewSettings.Udp = false;
    Refresh();
    EXPECT_FALSE(Window->ListedOnly->isEnabled());
    EXPECT_EQ(Window->Conversations->rowCount(), 3);
}

// Two TCP conversations share server port 80, so the filter must name both ends' ports, not the
// port alone, to list 5 packets and then 3.
TEST_F(StatisticsWindowTest, DoubleClickListsExactlyThatConversationAndTheClearButtonUndoesIt) {
    CaptureFixtures();
    // A second conversation to the same server port, from another host.
    Capture(Packet(ProtocolTcp, Far, Host, 1026, 80), 2);
    Capture(Packet(ProtocolTcp, Host, Far, 80, 1026), 1);
    Stats->Drain();
    Refresh();
    const auto rowOfPort = [this](const QString& port) {
        for (int row = 0; row < Window->Conversations->rowCount(); ++row)
            if (Cell(row, ConversationColumn::Protocol) == "TCP" &&
                (Cell(row, ConversationColumn::PortA) == port ||
                 Cell(row, ConversationColumn::PortB) == port))
                return row;
        return -1;
    };
    // A single click comes first, as from a user, then the double-click; each call waits up to 10
    // seconds for the display filter to finish.
    const auto doubleClick = [this](int row) {
        ASSERT_GE(row, 0);
        QTableView* view = Window->ConversationView;
        const QRect cell = view->visualRect(Window->Conversations->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        ASSERT_TRUE(testing::WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    };
    const FilterSettings panel = State().ViewSettings;
    doubleClick(rowOfPort("1025"));
    EXPECT_TRUE(
        testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->text().startsWith("tcp and ("))
        << testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->text().toStdString();
    EXPECT_EQ(Form->ListedRows(), 5) << "the five packets of 198.18.0.2:1025 and port 80";
    doubleClick(rowOfPort("1026"));
    EXPECT_EQ(Form->ListedRows(), 3);
    // ICMP has no ports: the two hosts and the protocol.
    doubleClick(RowOfProtocol("ICMP"));
    EXPECT_EQ(Form->ListedRows(), 1);
    EXPECT_EQ(State().ViewSettings, panel) << "the View Options panel stays as it was";
    // One click on the field's clear button lists every packet again.
    QToolButton* clear = nullptr;
    for (QToolButton* button :
         testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->findChildren<QToolButton*>())
        if (!button->isHidden())
            clear = button;
    ASSERT_NE(clear, nullptr);
    clear->click();
    ASSERT_TRUE(testing::WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    EXPECT_EQ(testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->text(), "");
    // 13 packets are the fixtures' 10 plus the second connection's 3.
    EXPECT_EQ(Form->ListedRows(), 13);

    // While a file capture runs the panel is disabled and nothing changes.
    testing::Control<FilterEditor>(*Form, "TabControl3")->setEnabled(false);
    doubleClick(RowOfProtocol("UDP"));
    EXPECT_EQ(testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->text(), "");
    EXPECT_EQ(Form->ListedRows(), 13);
}

// Capturing Far's connection first makes it stream 0, so the fixtures' TCP connection is stream 1.
TEST_F(StatisticsWindowTest, TheContextMenuFollowsTheStreamOfTheConversationsEnds) {
    // A connection before the fixtures', so the one followed is not the first stream.
    Capture(Packet(ProtocolTcp, Far, Host, 1026, 80), 2);
    CaptureFixtures();
    const auto rowOf = [this](const QString& protocol, const QString& port) {
        for (int row = 0; row < Window->Conversations->rowCount(); ++row)
            if (Cell(row, ConversationColumn::Protocol) == protocol &&
                (Cell(row, ConversationColumn::PortA) == port ||
                 Cell(row, ConversationColumn::PortB) == port))
                return row;
        return -1;
    };
    // Right-clicks the row; true when the menu opened.
    const auto openMenu = [this](int row) {
        QWidget* viewport = Window->ConversationView->viewport();
        const QPoint at =
            Window->ConversationView->visualRect(Window->Conversations->index(row, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        const bool shown = Window->ConversationContextMenu->isVisible();
        Window->ConversationContextMenu->hide();
        return shown;
    };
    // Triggers the menu's action, waits up to 10 seconds for the follow window to load, and
    // returns that window's stream by reference.
    const auto follow = [this]() -> const FollowedStream& {
        Window->FollowStreamAction->trigger();
        FollowStreamWindow* window = Form->FollowWindow();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(testing::WaitFor([window] { return !window->Loading(); }, 10000));
        return window->Stream();
    };

    ASSERT_TRUE(openMenu(rowOf("TCP", "1025")));
    EXPECT_EQ(Window->FollowStreamAction->text(), "Follow TCP Stream");
    const FollowedStream& tcp = follow();
    ASSERT_TRUE(tcp.Found);
    EXPECT_EQ(tcp.Kind, StreamKind::Tcp);
    EXPECT_EQ(tcp.Number, 1);
    // End 0 is the peer's address and port, which sent first; end 1 is the host's server port.
    EXPECT_EQ(StreamEndText(tcp.Ends[0]), "198.18.0.2:1025");
    EXPECT_EQ(StreamEndText(tcp.Ends[1]), "198.18.0.1:80");
    EXPECT_EQ(tcp.Packets.size(), 5u);

    ASSERT_TRUE(openMenu(rowOf("UDP", "53")));
    EXPECT_EQ(Window->FollowStreamAction->text(), "Follow UDP Stream");
    const FollowedStream& udp = follow();
    ASSERT_TRUE(udp.Found);
    EXPECT_EQ(udp.Kind, StreamKind::Udp);
    EXPECT_EQ(StreamEndText(udp.Ends[1]), "198.18.0.3:53");

    // ICMP has no stream to follow.
    const int icmp = RowOfProtocol("ICMP");
    ASSERT_GE(icmp, 0);
    EXPECT_FALSE(openMenu(icmp));
}

// SavePath names the file each export writes; the last entry of SaveRequests holds the suffix the
// export asked for.
TEST_F(StatisticsWindowTest, CsvHoldsTheTableAsShownAndThePngIsAnImage) {
    CaptureFixtures();
    Window->ConversationView->sortByColumn(static_cast<int>(ConversationColumn::PacketsAtoB),
                                           Qt::DescendingOrder);
    WaitForConversations();
    QTemporaryDir dir;
    SavePath = dir.filePath("conversations.csv");
    Window->ExportCsvButton->click();
    QFile csv(SavePath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Lines end in CRLF, so splitting leaves an empty string after the last row.
    const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n");
    const auto* model = Window->Conversations;
    // The count is the captions line, one line per row in the displayed sort order, and the empty
    // string after the final CRLF.
    ASSERT_EQ(lines.size(), model->rowCount() + 2);  // captions, rows, the empty end
    QStringList captions;
    for (int column = 0; column < model->columnCount(); ++column)
        captions << model->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(lines[0], captions.join(','));
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_EQ(lines[row + 1], RowTexts(row).join(',')) << row;
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(SaveRequests.back().DefaultSuffix, "csv");

    SavePath = dir.filePath("chart.png");
    Window->ExportPngButton->click();
    const QImage image(SavePath);
    EXPECT_FALSE(image.isNull());
    // The picture is the chart area at device-pixel size, for example 800 by 400 at ratio 2 gives
    // 1600 by 800.
    EXPECT_EQ(image.size(), Window->ChartArea->size() * Window->devicePixelRatio());

    // A file that cannot be written is reported.
    SavePath = dir.filePath("missing/conversations.csv");
    Window->ExportCsvButton->click();
    EXPECT_TRUE(MessageTexts().contains("The file could not be written."));
}

// A limit of 2 is written to an options file and loaded. Begin is called again because the limit
// only applies from the next capture.
TEST_F(StatisticsWindowTest, ConversationsBeyondTheLimitShowAsOneOtherRowLast) {
    QTemporaryDir dir;
    QSettings(dir.filePath("quillon.ini"), QSettings::IniFormat).setValue(MaxConversationsKey, 2);
    Form->LoadQuillonSettings(dir.path());
    Stats->Begin(TrafficStats::Pace::Live, false);  // the limit holds from the next capture on
    CaptureFixtures();  // TCP, then ICMP, then UDP, which finds the table full
    ASSERT_EQ(Window->Conversations->rowCount(), 3);
    EXPECT_EQ(Window->LimitLabel->text(), "at most 2 conversations");
    const int other = Window->Conversations->OtherRow();
    ASSERT_EQ(other, 2);
    // UDP arrives third and finds the table full, so its 4 packets of 28 bytes (112) go into the
    // Other row as A to B.
    EXPECT_EQ(RowTexts(other).mid(0, 9),
              QStringList({"Other conversations", "", "", "", "", "4", "112", "0", "0"}));

    // It stays last in any order, and a double-click on it changes nothing.
    Window->ConversationView->sortByColumn(static_cast<int>(ConversationColumn::PacketsAtoB),
                                           Qt::DescendingOrder);
    WaitForConversations();
    EXPECT_EQ(Window->Conversations->OtherRow(), 2);
    EXPECT_EQ(Cell(0, ConversationColumn::Protocol), "TCP");
    const FilterSettings before = State().ViewSettings;
    Window->ConversationDoubleClick(Window->Conversations->index(other, 0));
    EXPECT_EQ(State().ViewSettings, before);
}

// Empty, non-numeric, zero, negative and fractional texts give the default. Surrounding spaces are
// ignored, and a value beyond the maximum gives MaxTableLimit.
TEST(StatisticsSettings, TheConversationLimitIsAWholeNumberOrTheDefault) {
    const struct {
        QString Text;
        std::size_t Limit;
    } cases[] = {
        {"", DefaultTableLimit},
        {"lots", DefaultTableLimit},
        {"0", DefaultTableLimit},
        {"-5", DefaultTableLimit},
        {"2.5", DefaultTableLimit},
        {"250000", 250000},
        {" 300 ", 300},
        {"1000000000000", MaxTableLimit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConversationLimitFromText(c.Text), c.Limit) << c.Text.toStdString();
}

QStringList AxisLabels(QCategoryAxis* axis) {
    return axis->categoriesLabels();
}

TEST_F(StatisticsWindowTest, TheWindowFitsTheScreenAndReadsInRoundFiguresWithUnits) {
    // The whole frame, title bar included, must lie inside the screen's available area.
    const QRect area = Window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(Window->frameGeometry()))
        << Window->frameGeometry().width() << "x" << Window->frameGeometry().height() << " on "
        << area.width() << "x" << area.height();
    // Nothing at the right edge is cut off: the last button, the totals' last column.
    for (const QWidget* widget : {static_cast<QWidget*>(Window->ExportPngButton),
                                  static_cast<QWidget*>(Window->TotalsView)}) {
        const QRect inWindow(widget->mapTo(Window, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(Window->rect().contains(inWindow)) << widget->objectName().toStdString();
    }

    // A second of 1,500 datagrams of 1,000 bytes in.
    IpHeader header;
    header.Protocol = ProtocolUdp;
    header.Source = Peer;
    header.Destination = Host;
    header.Direction = PacketDirection::In;
    header.Length = 1000;
    for (int i = 0; i < 1500; ++i)
        Stats->Record(header, {1, 2}, 1'700'000'000'000'000 + i);
    Stats->Flush();
    Stats->Drain();
    Stats->SampleSecond();
    Refresh();
    EXPECT_EQ(Window->PacketChart->RateAxis()->titleText(), "packets/s");
    // The rate axes step in round figures: 500 packets, or 0.5 MB on the byte axis.
    EXPECT_EQ(AxisLabels(Window->PacketChart->RateAxis()),
              QStringList({"0", "500", "1,000", "1,500"}));
    EXPECT_EQ(Window->ByteChart->RateAxis()->titleText(), "MB/s");
    EXPECT_EQ(AxisLabels(Window->ByteChart->RateAxis()), QStringList({"0.0", "0.5", "1.0", "1.5"}));
    EXPECT_EQ(Window->Totals->Text(6, 1), "1,500");
    EXPECT_EQ(Window->Totals->Text(6, 3), "1,500,000");
    EXPECT_EQ(Cell(0, ConversationColumn::BytesBtoA), "1,500,000");  // the host is end A

    // On the log scale, points are stored as log10 of the rate, about 6.18 for 1.5e6, with labels
    // at decades. Clicking again restores the raw 1.5e6.
    Window->LogScale->click();
    EXPECT_EQ(AxisLabels(Window->ByteChart->RateAxis()), QStringList({"1 MB/s", "10 MB/s"}));
    EXPECT_EQ(AxisLabels(Window->PacketChart->RateAxis()), QStringList({"1,000", "10,000"}));
    EXPECT_DOUBLE_EQ(Window->ByteChart->Line(0)->at(0).y(), std::log10(1.5e6));
    Window->LogScale->click();
    EXPECT_EQ(Window->ByteChart->Line(0)->at(0).y(), 1.5e6);
}

// Every visible control that can take focus must have its own accessible name and a place in
// `order`. Controls that pass their focus on are skipped.
TEST_F(StatisticsWindowTest, EveryControlHasANameOfItsOwnAndTabFollowsTheEye) {
    const std::vector<QWidget*> order = {Window->TotalsView,       Window->ListedOnly,
                                         Window->SplitPorts,       Window->LogScale,
                                         Window->ExportCsvButton,  Window->ExportPngButton,
                                         Window->Tables->tabBar(), Window->ConversationView};
    std::set<QString> names;
    for (QWidget* widget : Window->findChildren<QWidget*>()) {
        // A view's viewport hands its focus to the view.
        if (widget->focusPolicy() == Qt::NoFocus || widget->focusProxy() != nullptr ||
            !widget->isVisibleTo(Window))
            continue;
        EXPECT_FALSE(widget->accessibleName().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString()
            << " in " << widget->parentWidget()->metaObject()->className();
        EXPECT_TRUE(names.insert(widget->accessibleName()).second)
            << widget->accessibleName().toStdString();
        EXPECT_NE(std::find(order.begin(), order.end(), widget), order.end())
            << widget->objectName().toStdString() << " is not in the tab order";
    }
    // From each control Tab reaches the next focusable one, and leaves the tables at once.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || !next->isVisibleTo(Window))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << order[i]->objectName().toStdString();
    }
    // With tab-key navigation off, Tab leaves a table rather than moving from cell to cell.
    EXPECT_FALSE(Window->ConversationView->tabKeyNavigation());
    EXPECT_FALSE(Window->TotalsView->tabKeyNavigation());
}

// A capture file opened in the window, its statistics read afterwards. With
// QUILLON_STATISTICS_FILE_SCREENSHOT set to a file name it saves a picture of the window there
// (the README's, taken under Xvfb).
class StatisticsOfAFile : public testing::MainWindowTest {};

// Datagrams to the host in second `second` of the file: 1, 3, 5 or 7, changing every 15 seconds,
// none in seconds 30 to 39.
int InPerSecond(int second) {
    // `1 + (second / 15) % 4 * 2` gives 1 for seconds 0 to 14, 3 for 15 to 29 and 5 for 45 to 59;
    // second 119 gives 7 % 4 = 3, so 7. Seconds 30 to 39 give 0.
    return second >= 30 && second < 40 ? 0 : 1 + (second / 15) % 4 * 2;
}

TEST_F(StatisticsOfAFile, TheChartCoversTheFilesWholeTimeAndNoConversationIsMissing) {
    // Two minutes of stamps, each datagram to the host from a port of its own, and in every tenth
    // second a larger answer from the host.
    QTemporaryDir dir;
    const std::string path = dir.filePath("two-minutes.pcap").toStdString();
    constexpr std::int64_t StartUs = 1'700'000'000'000'000;
    std::vector<testing::FileFrame> frames;
    int conversations = 0;
    // Within a second the datagrams are 100 ms apart, and the answer at 50 ms falls after the
    // first, so the frames stay in time order.
    for (int second = 0; second < 120; ++second) {
        for (int i = 0; i < InPerSecond(second); ++i) {
            // Each datagram's own source port makes a conversation of its own, so `conversations`
            // ends up as the expected row count.
            const auto port = static_cast<std::uint16_t>(2000 + conversations++);
            testing::DatagramSpec spec = Packet(ProtocolUdp, Peer, Host, port, 53);
            spec.Payload.assign(40, 0x61);
            frames.push_back({testing::EthernetFrame(MakeDatagram(spec)),
                              StartUs + second * 1'000'000 + i * 100'000});
            // The answer goes only with a tenth second's first datagram; seconds 30 to 39 have
            // none, so second 30 gets no answer.
            if (second % 10 == 0 && i == 0) {
                testing::DatagramSpec answer = Packet(ProtocolUdp, Host, Peer, 53, port);
                answer.Payload.assign(900, 0x62);
                frames.push_back({testing::EthernetFrame(MakeDatagram(answer)),
                                  StartUs + second * 1'000'000 + 50'000});
            }
        }
    }
    testing::WritePcap(path, DLT_EN10MB, frames);
    State().HostAddress = Host;
    Form->OpenCaptureFile(QString::fromStdString(path));
    // The file has been read when capturing has stopped and a message has come; this allows up to
    // 30 seconds.
    ASSERT_TRUE(
        testing::WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 30000));
    StatisticsWindow* window = StatisticsWindow::ShowFor(*Form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(testing::WaitFor([window] { return !window->ConversationsPending(); }, 10000));

    // One point a second of the file's own time, however fast it was read.
    const QLineSeries* in = window->PacketChart->Line(0);
    // 120 points, one per second of the file's stamps; point x is the second plus 1.
    ASSERT_EQ(in->count(), 120);
    for (const int second : {0, 14, 15, 35, 119})
        EXPECT_EQ(in->at(second), QPointF(second + 1, InPerSecond(second))) << second;
    // Second 20 carries one answer from the host, so the Out line has 1 there.
    EXPECT_EQ(window->PacketChart->Line(1)->at(20), QPointF(21, 1));
    // Across 120 seconds the time axis labels every 20; the byte rates stay small enough for plain
    // B/s.
    EXPECT_EQ(AxisLabels(window->PacketChart->TimeAxis()),
              QStringList({"20", "40", "60", "80", "100", "120"}));
    EXPECT_EQ(window->ByteChart->RateAxis()->titleText(), "B/s");
    EXPECT_EQ(window->Conversations->rowCount(), conversations);
    EXPECT_EQ(window->LostLabel->text(), "Missing from the conversations: 0");

    const QString screenshot = qEnvironmentVariable("QUILLON_STATISTICS_FILE_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        EXPECT_TRUE(window->grab().save(screenshot, "PNG"));
    }
}

// A file of both versions: the conversations show IPv6 ends in RFC 5952 form, ICMPv6 as
// "ICMPv6", sorted by value after the IPv4 ones; the totals have a row per version.
TEST_F(StatisticsWindowTest, AFileOfBothVersionsShowsIpv6ConversationsAndARowPerVersion) {
    // The file is raw IP (DLT_RAW), so each frame is a datagram with no Ethernet header in front.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("mixed.pcap").toStdString();
    constexpr std::int64_t StartUs = 1'700'000'000'000'000;
    test::Fixed low;
    low.Source = "2001:db8::9";
    low.Destination = "2001:db8::10";
    test::Fixed back;
    back.Source = "2001:db8::10";
    back.Destination = "2001:db8::9";
    test::Fixed ping;
    ping.Source = "2001:db8::1";
    ping.Destination = "2001:db8:0:1::fe";
    const std::vector<testing::FileFrame> frames = {
        {MakeDatagram(Packet(ProtocolUdp, Host, Peer, 5000, 53)), StartUs},
        {test::Datagram6(ProtocolUdp, test::UdpHeader(5353, 53, 10), low), StartUs + 1},
        {test::Datagram6(ProtocolUdp, test::UdpHeader(53, 5353, 30), back), StartUs + 2},
        {test::Datagram6(ProtocolIcmpv6, test::IcmpEcho(8), ping), StartUs + 3},
    };
    testing::WritePcap(path, DLT_RAW, frames);
    // Both IP versions are enabled before the file is opened; the IPv6 frames are then read with
    // the IPv4 one.
    Form->SetIpVersions(IpVersions::V4AndV6);
    Form->OpenCaptureFile(QString::fromStdString(path));
    ASSERT_TRUE(
        testing::WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 30000));
    StatisticsWindow* window = StatisticsWindow::ShowFor(*Form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The update and the sort each queue work on the statistics' thread, so each is followed by
    // its own wait.
    window->UpdateStatistics();
    ASSERT_TRUE(testing::WaitFor([window] { return !window->ConversationsPending(); }, 10000));
    window->ConversationView->sortByColumn(static_cast<int>(ConversationColumn::AddressA),
                                           Qt::AscendingOrder);
    ASSERT_TRUE(testing::WaitFor([window] { return !window->ConversationsPending(); }, 10000));

    const auto* model = window->Conversations;
    ASSERT_EQ(model->rowCount(), 3);
    const auto cell = [model](int row, ConversationColumn column) {
        return model->data(model->index(row, static_cast<int>(column))).toString();
    };
    EXPECT_EQ(cell(0, ConversationColumn::AddressA), "198.18.0.1");
    // 2001:db8::1 before 2001:db8::9, by value.
    EXPECT_EQ(cell(1, ConversationColumn::AddressA), "2001:db8::1");
    EXPECT_EQ(cell(1, ConversationColumn::AddressB), "2001:db8:0:1::fe");
    EXPECT_EQ(cell(1, ConversationColumn::Protocol), "ICMPv6");
    EXPECT_EQ(cell(1, ConversationColumn::PortA), "");
    // ::9 to ::10 and back form one conversation, one packet each way, with ::9 as end A.
    EXPECT_EQ(cell(2, ConversationColumn::AddressA), "2001:db8::9");
    EXPECT_EQ(cell(2, ConversationColumn::PacketsAtoB), "1");
    EXPECT_EQ(cell(2, ConversationColumn::PacketsBtoA), "1");

    const auto* totals = window->TotalsView->model();
    QStringList captions;
    for (int row = 0; row < totals->rowCount(); ++row)
        captions << totals->data(totals->index(row, 0)).toString();
    EXPECT_EQ(captions,
              QStringList({"TCP", "UDP", "ICMP", "In", "Out", "Through", "IPv4", "IPv6", "All"}));
    // Totals rows 6 and 7 are IPv4 with 1 packet and IPv6 with 3; row 2, ICMP, holds the one
    // ICMPv6 echo.
    EXPECT_EQ(totals->data(totals->index(6, 1)).toString(), "1");
    EXPECT_EQ(totals->data(totals->index(7, 1)).toString(), "3");
    EXPECT_EQ(totals->data(totals->index(2, 1)).toString(), "1") << "ICMPv6 counts as ICMP";
    EXPECT_FALSE(window->SkippedLabel->text().contains("IPv6 received"));

    const QString screenshot = qEnvironmentVariable("QUILLON_STATISTICS_MIXED_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        // For the picture the window is widened to at least 1200 by 700, and the 200 ms wait lets
        // it lay out and paint.
        window->resize(std::max(window->width(), 1200), std::max(window->height(), 700));
        QTest::qWait(200);
        EXPECT_TRUE(window->grab().save(screenshot, "PNG"));
    }
}

}  // namespace
}  // namespace quillon
