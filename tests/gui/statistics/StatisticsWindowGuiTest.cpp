// The Statistics window over a scripted capture: datagrams recorded into the store and counted by
// the statistics as the worker does, with the conversation thread's steps driven by the test.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>

#include "core/stats/TrafficStats.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/statistics/ConversationModel.h"
#include "gui/statistics/RateChart.h"
#include "gui/statistics/StatisticsWindow.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;

constexpr Ipv4Octets Host{198, 18, 0, 1};
constexpr Ipv4Octets Peer{198, 18, 0, 2};
constexpr Ipv4Octets Far{198, 18, 0, 3};

class StatisticsWindowTest : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        State().HostAddress = Host;
        ASSERT_TRUE(State().Store.ResetCaptureStore(1));
        Stats = State().Session.Statistics();
        ASSERT_NE(Stats, nullptr);
        Stats->Begin(false);
        Window = StatisticsWindow::ShowFor(*Form);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
        Tester = std::make_unique<QAbstractItemModelTester>(
            Window->Conversations, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void TearDown() override {
        Tester.reset();
        MainWindowTest::TearDown();
    }

    // Records one datagram into the store and the statistics, as the worker does.
    void Capture(const testing::DatagramSpec& spec, int copies = 1) {
        const std::vector<std::uint8_t> bytes = MakeDatagram(spec);
        const ByteView view(bytes.data(), bytes.size());
        const IpHeader header = DecodeIpHeader(view, Host);
        PortPair ports;
        if (header.Protocol != ProtocolIcmp)
            ports = DecodePorts(view, header.HeaderLength);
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
        Window->UpdateStatistics();
    }

    QStringList RowTexts(int row) const {
        QStringList texts;
        const auto* model = Window->Conversations;
        for (int column = 0; column < model->columnCount(); ++column)
            texts << model->data(model->index(row, column)).toString();
        return texts;
    }

    QString Cell(int row, ConversationColumn column) const {
        return RowTexts(row)[static_cast<int>(column)];
    }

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

TEST_F(StatisticsWindowTest, MenuEntryOpensTheOneWindow) {
    Window->hide();
    Form->Statistics1->trigger();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Form->findChildren<StatisticsWindow*>().size(), 1);
    EXPECT_TRUE(Form->menuBar()->actions().contains(Form->Statistics1));
}

TEST_F(StatisticsWindowTest, ChartShowsTheLastMinuteWhileCapturingAndTheWholeCaptureAfter) {
    const int seconds = 70;
    for (int second = 1; second <= seconds; ++second) {
        Capture(Packet(ProtocolUdp, Peer, Host, 1, 2), second % 5);  // In
        Capture(Packet(ProtocolUdp, Host, Peer, 2, 1), 1);           // Out
        Stats->SampleSecond();
    }
    Window->UpdateStatistics();
    const QLineSeries* in = Window->PacketChart->Line(0);
    ASSERT_EQ(in->count(), StatisticsWindow::LiveSeconds);
    EXPECT_EQ(in->at(0), QPointF(11, 11 % 5));
    EXPECT_EQ(in->at(59), QPointF(70, 0));
    EXPECT_EQ(Window->PacketChart->Line(1)->at(59), QPointF(70, 1));
    EXPECT_EQ(Window->PacketChart->Line(2)->at(59), QPointF(70, 0));
    const double udpBytes = MakeDatagram(Packet(ProtocolUdp, Peer, Host, 1, 2)).size();
    EXPECT_EQ(Window->ByteChart->Line(0)->at(0), QPointF(11, udpBytes * (11 % 5)));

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
    EXPECT_EQ(RowTexts(tcp).mid(0, 9), QStringList({"198.18.0.1", "80", "198.18.0.2", "1025", "TCP",
                                                    "2", "80", "3", "120"}));
    const int icmp = RowOfProtocol("ICMP");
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

    Window->SplitPorts->setChecked(false);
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
    Window->UpdateStatistics();
    const int bytes = static_cast<int>(ConversationColumn::BytesBtoA);
    Window->ConversationView->sortByColumn(bytes, Qt::AscendingOrder);
    EXPECT_EQ(Cell(0, ConversationColumn::BytesBtoA), "252");
    EXPECT_EQ(Cell(2, ConversationColumn::BytesBtoA), "28000");
    Window->ConversationView->sortByColumn(bytes, Qt::DescendingOrder);
    EXPECT_EQ(Cell(0, ConversationColumn::BytesBtoA), "28000");
    Window->ConversationView->sortByColumn(static_cast<int>(ConversationColumn::AddressB),
                                           Qt::AscendingOrder);
    EXPECT_EQ(Cell(0, ConversationColumn::AddressB), "198.18.0.2");
    EXPECT_EQ(Cell(2, ConversationColumn::AddressB), "198.18.0.10");

    // The order and the selected conversation outlive an update.
    Window->ConversationView->selectRow(2);
    Capture(Packet(ProtocolIcmp, Peer, Host), 1);
    Stats->Drain();
    Window->UpdateStatistics();
    EXPECT_EQ(Cell(0, ConversationColumn::PacketsBtoA), "10");
    EXPECT_EQ(Cell(Window->ConversationView->currentIndex().row(), ConversationColumn::AddressB),
              "198.18.0.10");
}

TEST_F(StatisticsWindowTest, ListedPacketsOnlyFollowsTheViewOptionsInMemoryMode) {
    CaptureFixtures();
    State().ViewSettings.Udp = false;
    State().ViewSettings.Direction = FilterDirection::InputOutput;  // drops the ICMP through
    Window->ListedOnly->setChecked(true);
    ASSERT_EQ(Window->Conversations->rowCount(), 1);
    EXPECT_EQ(Cell(0, ConversationColumn::Protocol), "TCP");
    EXPECT_EQ(Cell(0, ConversationColumn::PacketsAtoB), "2");
    EXPECT_EQ(Cell(0, ConversationColumn::PacketsBtoA), "3");

    // A changed view starts over; packets stored since are added.
    State().ViewSettings = FilterSettings{};
    Capture(Packet(ProtocolUdp, Host, Far, 5000, 53), 1);
    Window->UpdateStatistics();
    ASSERT_EQ(Window->Conversations->rowCount(), 3);
    EXPECT_EQ(Cell(RowOfProtocol("UDP"), ConversationColumn::PacketsAtoB), "5");

    // In the file modes the box is off and the statistics' own table shows.
    State().CaptureMode = CaptureMode::BinaryFull;
    State().ViewSettings.Udp = false;
    Window->UpdateStatistics();
    EXPECT_FALSE(Window->ListedOnly->isEnabled());
    EXPECT_EQ(Window->Conversations->rowCount(), 3);
}

TEST_F(StatisticsWindowTest, DoubleClickPutsTheConversationIntoTheViewOptionsAndUpdates) {
    CaptureFixtures();
    const auto doubleClick = [this](int row) {
        QTableView* view = Window->ConversationView;
        const QRect cell = view->visualRect(Window->Conversations->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    };
    doubleClick(RowOfProtocol("TCP"));
    EXPECT_TRUE(Form->TabControl3->RadioButton7->isChecked());
    const QStringList octets = {
        Form->TabControl3->Edit11->text(), Form->TabControl3->Edit12->text(),
        Form->TabControl3->Edit13->text(), Form->TabControl3->Edit14->text()};
    EXPECT_EQ(octets, QStringList({"198", "18", "0", "2"}));  // the end that is not the host
    EXPECT_TRUE(Form->TabControl3->RadioButton10->isChecked());
    EXPECT_TRUE(Form->TabControl3->RadioButton2->isChecked());
    EXPECT_EQ(Form->TabControl3->Edit5->text(), "80");
    EXPECT_EQ(Form->TabControl3->Edit6->text(), "1025");
    EXPECT_TRUE(Form->TabControl3->CheckBox1->isChecked());
    EXPECT_FALSE(Form->TabControl3->CheckBox2->isChecked());
    EXPECT_FALSE(Form->TabControl3->CheckBox3->isChecked());
    // "Update" took the panel and rebuilt the list: the five TCP packets.
    EXPECT_EQ(State().ViewSettings.AddressMode, AddressFilterMode::DirectIp);
    EXPECT_EQ(State().ViewSettings.IpText, "198.18.0.2");
    EXPECT_EQ(State().ViewSettings.Direction, FilterDirection::InputOutput);
    EXPECT_EQ(State().ViewSettings.Ports[0], 80);
    EXPECT_EQ(State().ViewSettings.Ports[1], 1025);
    EXPECT_EQ(Form->ListedRows(), 5);

    // ICMP has no ports: "All Ports". Between two other hosts the first end is taken.
    doubleClick(RowOfProtocol("ICMP"));
    EXPECT_TRUE(Form->TabControl3->RadioButton1->isChecked());
    EXPECT_EQ(State().ViewSettings.IpText, "198.18.0.2");
    EXPECT_TRUE(Form->TabControl3->CheckBox3->isChecked());
    EXPECT_FALSE(Form->TabControl3->CheckBox1->isChecked());
    EXPECT_EQ(Form->ListedRows(), 1);

    // While a file capture runs the panel is disabled and nothing changes.
    Form->TabControl3->setEnabled(false);
    const FilterSettings before = State().ViewSettings;
    doubleClick(RowOfProtocol("UDP"));
    EXPECT_FALSE(Form->TabControl3->CheckBox2->isChecked());
    EXPECT_EQ(State().ViewSettings, before);
}

TEST_F(StatisticsWindowTest, CsvHoldsTheTableAsShownAndThePngIsAnImage) {
    CaptureFixtures();
    Window->ConversationView->sortByColumn(static_cast<int>(ConversationColumn::PacketsAtoB),
                                           Qt::DescendingOrder);
    QTemporaryDir dir;
    SavePath = dir.filePath("conversations.csv");
    Window->ExportCsvButton->click();
    QFile csv(SavePath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n");
    const auto* model = Window->Conversations;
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
    EXPECT_EQ(image.size(), Window->ChartArea->size() * Window->devicePixelRatio());

    // A file that cannot be written is reported.
    SavePath = dir.filePath("missing/conversations.csv");
    Window->ExportCsvButton->click();
    EXPECT_TRUE(MessageTexts().contains("The file could not be written."));
}

}  // namespace
}  // namespace quillon
