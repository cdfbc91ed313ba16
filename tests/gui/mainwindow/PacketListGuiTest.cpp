// The packet list as users of other packet tools read it: a header click sorts (and a capture's
// catch-up keeps the order), the address columns are as wide as the addresses in view, widths the
// user sets are kept, a row's context menu copies and filters, and the status bar shows its texts
// whole.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "core/datagram/IpDatagram.h"
#include "core/store/PacketStore.h"
#include "gui/mainwindow/PacketListModel.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/datagram/Ipv6Fixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::Packet;
using testing::WaitFor;

// Column numbers in the packet list, shared by the tests below.
constexpr int SourcePortColumn = 7;
constexpr int SourceIpColumn = 5;

class PacketList : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        State().HostAddress = {198, 18, 0, 1};
        // Gives each test an empty store to record into, so packet numbers start at 1.
        ASSERT_TRUE(Form->ResetCaptureStore());
    }
    void Record(const std::vector<std::uint8_t>& datagram) {
        // Each recording starts with StopRequested false, whatever an earlier step left in it.
        State().Store.StopRequested = false;
        ASSERT_TRUE(testing::RecordDatagram(State().Store, datagram, State().HostAddress));
    }
    void RecordUdp(std::uint16_t sourcePort, Ipv4Octets source = {198, 18, 0, 2}) {
        // UDP to port 53, from `sourcePort` and `source`; the tests sort and filter on these two
        // fields.
        Record(testing::MakeDatagram(Packet(ProtocolUdp, source, {198, 18, 0, 1}, sourcePort, 53)));
    }
    // A UDP datagram from `source` over IPv6, recorded as the worker records one.
    void RecordUdp6(const char* source) {
        test::Fixed fixed;
        fixed.Source = source;
        // Decoded with the host address and no further data, then recorded to memory as the worker
        // does, so the catch-up sees it as a captured packet.
        const auto datagram = test::Datagram6(ProtocolUdp, test::UdpHeader(5353, 53), fixed);
        const ByteView view(datagram.data(), datagram.size());
        const IpDatagram decoded = DecodeIpDatagram(view, State().HostAddress, {});
        State().Store.StopRequested = false;
        ASSERT_TRUE(State().Store.RecordMemoryPacket(view, decoded, {}, {}, 45000.5));
    }
    // Packet numbers in the order the list shows them, starting at 1; the tests compare these
    // rather than cell texts.
    std::vector<std::int32_t> Numbers() const {
        std::vector<std::int32_t> numbers;
        for (int row = 0; row < Form->ListedRows(); ++row)
            numbers.push_back(Form->ListedPacket(row));
        return numbers;
    }
    int Width(int column) const {
        return testing::Control<QTableView>(*Form, "ListView2")
            ->horizontalHeader()
            ->sectionSize(column);
    }
    // Runs the row's context menu at `row`, `column` and picks the entry named `entry`.
    void ChooseFromMenu(int row, int column, const QString& entry) {
        // The timer is set before the menu opens and fires once the menu's own event loop runs; it
        // picks the entry by its text without the '&' of its shortcut.
        QTimer::singleShot(0, [entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->text().remove('&') == entry) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            // With no such entry, the failure is recorded and the menu closed so the test does not
            // hang on it.
            ADD_FAILURE() << "no entry " << entry.toStdString();
            menu->close();
        });
        const QRect cell =
            testing::Control<QTableView>(*Form, "ListView2")
                ->visualRect(
                    testing::Control<QTableView>(*Form, "ListView2")->model()->index(row, column));
        // Emitting the view's signal at the cell's centre opens the same menu a right click would.
        emit testing::Control<QTableView>(*Form, "ListView2")
            ->customContextMenuRequested(cell.center());
        // Filter entries start the display filter; the list is only read once it has finished.
        ASSERT_TRUE(WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    }
};

TEST_F(PacketList, AHeaderClickSortsUpThenDownThenByNumberAndTheCatchUpKeepsTheOrder) {
    ShowWindow();
    // Packets 1, 2 and 3 with source ports 300, 100 and 200.
    for (const std::uint16_t port : {300, 100, 200})
        RecordUdp(port);
    Form->CatchUpWithCapture();
    testing::Control<QTableView>(*Form, "ListView2")->selectRow(0);  // packet 1, port 300
    QHeaderView* header = testing::Control<QTableView>(*Form, "ListView2")->horizontalHeader();
    // Clicks 5 pixels inside the section's left edge, halfway down the header, as the mouse would.
    const auto click = [&](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // Up by source port: 100, 200, 300 give packets 2, 3, 1.
    click(SourcePortColumn);
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_EQ(TForm1TestAccess::SelectedPacket(*Form), 1) << "the selection stays on its packet";
    // A capture's new packets take their places.
    for (const std::uint16_t port : {150, 50, 400})
        RecordUdp(port);
    Form->CatchUpWithCapture();
    // New ports 150, 50 and 400 are packets 4, 5 and 6; sorted into place, 50(5), 100(2), 150(4),
    // 200(3), 300(1), 400(6).
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{5, 2, 4, 3, 1, 6}));
    EXPECT_EQ(TForm1TestAccess::SelectedPacket(*Form), 1);
    click(SourcePortColumn);
    // The second click sorts down; the third goes back to packet order with no sort indicator.
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{6, 1, 3, 4, 2, 5}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click(SourcePortColumn);
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(header->isSortIndicatorShown());
    // "Update" rebuilds in the order chosen, and Go To finds a packet in any order.
    click(SourcePortColumn);
    // A fourth click sorts up again, and Update must rebuild in that order rather than packet
    // order.
    Form->UpdatePacketList(true);
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{5, 2, 4, 3, 1, 6}));
    EXPECT_TRUE(Form->GoToPacket(4));
    EXPECT_EQ(TForm1TestAccess::SelectedPacket(*Form), 4);
}

TEST_F(PacketList, ASortedCatchUpPutsNewRowsAfterTheirTiesInEitherOrderAndSkipsFilteredOnes) {
    ShowWindow();
    for (const std::uint16_t port : {200, 100, 200})
        RecordUdp(port);
    Form->CatchUpWithCapture();
    Form->ListView2HeaderClick(SourcePortColumn);
    // Two clicks sort down: 200(1), 200(3), 100(2), the equal ports keeping packet order.
    Form->ListView2HeaderClick(SourcePortColumn);  // down
    ASSERT_EQ(Numbers(), (std::vector<std::int32_t>{1, 3, 2}));
    testing::Control<QTableView>(*Form, "ListView2")->selectRow(1);  // packet 3
    // With TCP out of view, packet 4, a TCP segment, must be left out of the catch-up.
    State().ViewSettings.Tcp = false;
    Record(testing::MakeDatagram(Packet(ProtocolTcp, {198, 18, 0, 2}, {198, 18, 0, 1}, 150, 80)));
    // Packets 5 to 8 with ports 200, 100, 300 and 50; packet 5 goes after its ties 1 and 3, packet
    // 6 after 2.
    for (const std::uint16_t port : {200, 100, 300, 50})
        RecordUdp(port);
    Form->CatchUpWithCapture();
    // Equal ports keep packet order, down as up; the TCP packet is not in view.
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{7, 1, 3, 5, 2, 6, 8}));
    EXPECT_EQ(TForm1TestAccess::SelectedPacket(*Form), 3);
    Form->ListView2HeaderClick(SourcePortColumn);  // back to packet order
    // Back in packet order, packet 4 stays out of view.
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 2, 3, 5, 6, 7, 8}));
}

TEST_F(PacketList, ASortedCatchUpOrdersIpv6AddressesThatShareTheirFirstBitsByAllOfThem) {
    Form->SetIpVersions(IpVersions::V4AndV6);
    ShowWindow();
    RecordUdp(1, {198, 18, 0, 9});
    RecordUdp6("2001:db8::5");
    RecordUdp6("2001:db8::3");
    Form->CatchUpWithCapture();
    Form->ListView2HeaderClick(SourceIpColumn);
    ASSERT_EQ(Numbers(), (std::vector<std::int32_t>{1, 3, 2}));
    RecordUdp6("2001:db8::4");
    RecordUdp6("2001:db8::3");
    RecordUdp(1, {198, 18, 0, 1});
    RecordUdp6("2001:db8:0:1::1");  // its first 62 bits those of 2001:db8::5
    Form->CatchUpWithCapture();
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{6, 1, 3, 5, 4, 2, 7}));
    Form->ListView2HeaderClick(SourceIpColumn);  // down
    ASSERT_EQ(Numbers(), (std::vector<std::int32_t>{7, 2, 4, 3, 5, 1, 6}));
    testing::Control<QTableView>(*Form, "ListView2")->selectRow(1);  // packet 2
    RecordUdp6("2001:db8:0:2::1");
    RecordUdp6("2001:db8::3");
    Form->CatchUpWithCapture();
    // Down, 0:2::1(8) before 0:1::1(7), and the new ::3 (9) after its ties 3 and 5; the selection
    // stays on packet 2.
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{8, 7, 2, 4, 3, 5, 9, 1, 6}));
    EXPECT_EQ(TForm1TestAccess::SelectedPacket(*Form), 2);
}

TEST_F(PacketList, AddressColumnsFitIpv4UntilAnIpv6PacketIsListedAndTheUsersWidthsAreKept) {
    Form->SetIpVersions(IpVersions::V4AndV6);
    QTemporaryDir files;
    const auto openFile = [&](const char* name, const std::vector<std::uint8_t>& datagram) {
        const QString path = files.filePath(name);
        // One raw IP datagram per file, so each open lists just that packet.
        testing::WritePcap(path.toStdString(), DLT_RAW, {{datagram, 1700000000000000}});
        Messages.clear();
        Form->OpenCaptureFile(path);
        ASSERT_TRUE(WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 30000));
    };
    openFile("v4.pcap", testing::MakeDatagram(
                            Packet(ProtocolUdp, {255, 255, 255, 255}, {198, 18, 0, 1}, 1, 53)));
    const int ipv4 = Width(SourceIpColumn);
    EXPECT_LE(ipv4, testing::Control<QTableView>(*Form, "ListView2")
                            ->fontMetrics()
                            .horizontalAdvance("255.255.255.255") +
                        30)
        << "no room kept for an IPv6 address before one is listed";
    test::Fixed wide;
    wide.Source = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";
    wide.Destination = "2001:db8::1";
    openFile("v6.pcap", test::Datagram6(ProtocolUdp, test::UdpHeader(5353, 53, 6), wide));
    ASSERT_EQ(Form->ListedRows(), 1);
    // Listing an IPv6 packet widens the column to hold its whole source address.
    EXPECT_GT(Width(SourceIpColumn), ipv4);
    EXPECT_GE(Width(SourceIpColumn), testing::Control<QTableView>(*Form, "ListView2")
                                         ->fontMetrics()
                                         .horizontalAdvance(QString::fromStdString(wide.Source)));
    // A new capture starts narrow again.
    ASSERT_TRUE(Form->ResetCaptureStore());
    // A new capture must bring the column back to exactly its IPv4 width.
    EXPECT_EQ(Width(SourceIpColumn), ipv4);

    // A width the user drags is kept, in quillon.ini too.
    testing::Control<QTableView>(*Form, "ListView2")
        ->horizontalHeader()
        ->resizeSection(SourcePortColumn, 97);
    // Refitting the widths must leave a section the user sized alone.
    TForm1TestAccess::FitWidths(*Form);
    EXPECT_EQ(Width(SourcePortColumn), 97);
    QTemporaryDir dir;
    Form->SaveQuillonSettings(dir.path());
    // A second window loading the saved settings must show the same width after its own fit.
    TForm1 next;
    next.LoadQuillonSettings(dir.path());
    TForm1TestAccess::FitWidths(next);
    EXPECT_EQ(testing::Control<QTableView>(next, "ListView2")
                  ->horizontalHeader()
                  ->sectionSize(SourcePortColumn),
              97);
}

TEST_F(PacketList, TheRowsMenuCopiesAndPutsItsConversationHostOrPortIntoTheViewExpression) {
    ShowWindow();
    // Packet 1 is the conversation; packet 2 shares only its source port and packet 3 only its
    // host, so each filter keeps a different pair.
    RecordUdp(1000, {198, 18, 0, 2});  // the conversation
    RecordUdp(1000, {198, 18, 0, 3});  // same source port, another host
    RecordUdp(2000, {198, 18, 0, 2});  // same host, another port
    Form->CatchUpWithCapture();
    ASSERT_EQ(Form->ListedRows(), 3);
    ChooseFromMenu(0, 0, "Copy Row");
    // The copied row is tab-separated, with source, destination and both ports side by side.
    EXPECT_TRUE(QApplication::clipboard()->text().contains("198.18.0.2\t198.18.0.1\t1000\t53"))
        << QApplication::clipboard()->text().toStdString();
    ChooseFromMenu(0, 0, "Copy Bytes as Hex");
    // 4500 is IPv4 with a 20-byte header and type of service 0, so the hex starts at the datagram
    // itself.
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("4500")) << "the IPv4 header first";

    ChooseFromMenu(0, SourceIpColumn, "Filter on this Conversation");
    EXPECT_EQ(Numbers(), std::vector<std::int32_t>{1});
    testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->clear();
    ASSERT_TRUE(WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    ChooseFromMenu(0, SourceIpColumn, "Filter on this Host");
    EXPECT_EQ(testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->text(), "host 198.18.0.2");
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 3}));
    testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->clear();
    ASSERT_TRUE(WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    ChooseFromMenu(0, SourcePortColumn, "Filter on this Port");
    EXPECT_EQ(testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->text(), "udp port 1000");
    // Only the source port is 1000 for packets 1 and 2; packet 3 uses 2000.
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(PacketList, TheStatusBarShowsSevenDigitCountsWholeInALargeFont) {
    QFont large = testing::Control<QStatusBar>(*Form, "StatusBar1")->font();
    // A 20-pixel font is set on the bar and on every panel, then the widths are fitted again for
    // it.
    large.setPixelSize(20);
    testing::Control<QStatusBar>(*Form, "StatusBar1")->setFont(large);
    for (QLabel* label : testing::StatusPanels(*Form))
        label->setFont(large);
    TForm1TestAccess::FitWidths(*Form);
    Form->SetStatusPanel(1, "Total packet count 1234567");
    Form->SetStatusPanel(2, "View packet count 1234567");
    for (QLabel* label : testing::StatusPanels(*Form)) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_GE(label->height(), label->sizeHint().height()) << "cut at the bottom";
        EXPECT_GE(label->width(), label->sizeHint().width()) << "cut at the right";
        EXPECT_LE(label->geometry().bottom(),
                  testing::Control<QStatusBar>(*Form, "StatusBar1")->height());
    }
}

TEST_F(PacketList, AtBothWindowSizesTheTextsAreWholeAndAt1280EveryColumnIsInView) {
    // IPv4 packets alone under the default versions, with the Process column on.
    Form->SetIpVersions(IpVersions::V4AndV6);
    testing::Control<QAction>(*Form, "ProcessColumn1")->trigger();
    // 40 IPv4 packets from distinct addresses and ports, enough to fill the list at both sizes.
    for (std::uint16_t port = 0; port < 40; ++port)
        RecordUdp(static_cast<std::uint16_t>(40000 + port),
                  {198, 18, static_cast<std::uint8_t>(port), 200});
    Form->CatchUpWithCapture();
    Form->SetStatusPanel(1, "Total packet count 1234567");
    Form->SetStatusPanel(2, "View packet count 1234567");
    ShowWindow();
    // QUILLON_SCREENSHOTS=DIR keeps what each size looks like, for the README.
    const QString shots = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    // 838 by 600 and 1280 by 900; 50 ms lets the layout settle after each resize.
    for (const QSize size : {QSize(838, 600), QSize(1280, 900)}) {
        SCOPED_TRACE(size.width());
        Form->resize(size);
        QTest::qWait(50);
        for (QLabel* label : testing::StatusPanels(*Form)) {
            EXPECT_GE(label->height(), label->sizeHint().height()) << "cut at the bottom";
            EXPECT_GE(label->width(), label->sizeHint().width());
        }
        if (size.width() == 1280) {
            QHeaderView* header =
                testing::Control<QTableView>(*Form, "ListView2")->horizontalHeader();
            // At 1280 pixels the header's total length must fit in the viewport, so no column lies
            // out of view.
            EXPECT_LE(header->length(),
                      testing::Control<QTableView>(*Form, "ListView2")->viewport()->width())
                << "a column out of view at 1280 pixels";
        }
        if (!shots.isEmpty())
            Form->grab().save(QStringLiteral("%1/list-%2x%3.png")
                                  .arg(shots)
                                  .arg(size.width())
                                  .arg(size.height()));
    }
    // Triggering the Process column again turns it back off, as it was before the test.
    testing::Control<QAction>(*Form, "ProcessColumn1")->trigger();
}

}  // namespace
}  // namespace quillon
