// The packet list fed from the store, the status texts of the catch-up, and the detail views of
// the selected packet.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include "gui/dialogs/GoToPacketDialog.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::Bytes;
using testing::DatagramSpec;
using testing::MakeDatagram;
using testing::Packet;
using testing::RecordDatagram;

// Collects the display text of every column of one row, so a whole row can be compared with a
// single QStringList; a cell with no data reads as an empty string.
QStringList RowTexts(const QAbstractItemModel* model, int row) {
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells.push_back(model->data(model->index(row, column)).toString());
    return cells;
}

class TForm1PacketViews : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The host address is set before anything is recorded, because Record passes it to
        // RecordDatagram to decide each packet's direction.
        State().HostAddress = {198, 18, 0, 1};
        // A fatal failure here makes googletest skip the test body, so no test runs against a
        // store that could not be reset.
        ASSERT_TRUE(Form->ResetCaptureStore());
    }

    // Records as the worker does (directions against 198.18.0.1).
    void Record(const DatagramSpec& spec) {
        // The ASSERT returns from this helper only, but the test is still marked failed.
        ASSERT_TRUE(RecordDatagram(State().Store, MakeDatagram(spec), State().HostAddress));
    }

    // The usual three: TCP out, UDP in, ICMP passing through.
    void RecordThree() {
        Record(Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 49152, 80));
        Record(Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 53, 1024));
        Record(Packet(ProtocolIcmp, {198, 18, 0, 3}, {198, 18, 0, 4}));
    }

    // Reads one column over all rows of the packet list; the tests use column 2 for the packet
    // number, 4 for the protocol, and 0 and 1 for the two marks.
    QStringList Column(int column) const {
        QStringList texts;
        const auto* model = testing::Control<QTableView>(*Form, "ListView2")->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts.push_back(model->data(model->index(row, column)).toString());
        return texts;
    }

    void SelectRow(int row) {
        // Selecting a row by itself is followed by ListView2Click, the form's click handler, so
        // the dump and information lists are filled as they would be after a user click.
        testing::Control<QTableView>(*Form, "ListView2")->selectRow(row);
        Form->ListView2Click();
    }

    // Dump rows hold the offset in column 0, up to sixteen byte values in columns 1 to 16 and the
    // character text in column 17.
    QStringList DumpRow(int row) const {
        return RowTexts(testing::Control<QTableView>(*Form, "ListView1")->model(), row);
    }
    // Column 0 holds the field name and column 1 its value; row 4 is Protocol, which the tests use
    // to tell which packet is shown.
    QString InfoText(int row, int column) const {
        const auto* model = testing::Control<QTableView>(*Form, "ListView3")->model();
        return model->data(model->index(row, column)).toString();
    }
};

TEST_F(TForm1PacketViews, ResetShowsZeroCountsAndEmptiesTheLists) {
    RecordThree();
    Form->CatchUpWithCapture();
    SelectRow(0);
    // The selected TCP packet is 40 bytes long, so the dump needs three rows: 16, 16 and 8 bytes.
    ASSERT_EQ(testing::Control<QTableView>(*Form, "ListView1")->model()->rowCount(), 3);
    // The reset happens while the nine-row information list of that TCP packet is on screen.
    ASSERT_TRUE(Form->ResetCaptureStore());
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView2")->model()->rowCount(), 0);
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView1")->model()->rowCount(), 0);
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView3")->model()->rowCount(), 9)
        << "the information list is kept";
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 0");
    EXPECT_EQ(Form->StatusPanelText(2), "View packet count 0");
    EXPECT_EQ(Form->StatusPanelText(3), "Capture size 0 KB");
    EXPECT_EQ(State().Store.PacketCount(), 0);
}

TEST_F(TForm1PacketViews, ResetWithoutMemoryShowsItsMessage) {
    // An allocator that always returns nullptr makes the store's allocation fail, so the reset
    // reports false.
    State().Store.SetMemoryAllocatorForTesting([](std::size_t) { return nullptr; });
    EXPECT_FALSE(Form->ResetCaptureStore());
    // The default allocator is restored before the assertions, so a failing ASSERT cannot leave
    // the failing allocator in place for the rest of the test.
    State().Store.SetMemoryAllocatorForTesting({});
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "A memory can't be secured. Confirm an option.");
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    EXPECT_EQ(Messages[0].Caption, "Quillon");
    // Even after a failed reset the total count reads 0.
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 0");
}

TEST_F(TForm1PacketViews, CatchUpListsTcpUdpAndIcmpRowsAndCounts) {
    RecordThree();
    Form->CatchUpWithCapture();
    const auto* model = testing::Control<QTableView>(*Form, "ListView2")->model();
    ASSERT_EQ(model->rowCount(), 3);
    // mid(2) skips the two mark columns. Lengths come from the headers: TCP is 20 IP + 20 TCP = 40
    // bytes, and UDP and ICMP are 20 + 8 = 28. The ICMP row has no ports and shows 65535 in both
    // port columns.
    EXPECT_EQ(RowTexts(model, 0).mid(2), QStringList({"1", "12:00:00.000", "TCP", "198.18.0.1",
                                                      "198.18.0.2", "49152", "80", "40"}));
    EXPECT_EQ(RowTexts(model, 1).mid(2), QStringList({"2", "12:00:00.000", "UDP", "198.18.0.2",
                                                      "198.18.0.1", "53", "1024", "28"}));
    EXPECT_EQ(RowTexts(model, 2).mid(2), QStringList({"3", "12:00:00.000", "ICMP", "198.18.0.3",
                                                      "198.18.0.4", "65535", "65535", "28"}));
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 3");
    EXPECT_EQ(Form->StatusPanelText(2), "View packet count 3");
    // The three packets come to 96 bytes, which still shows as 0 KB.
    EXPECT_EQ(Form->StatusPanelText(3), "Capture size 0 KB");

    // The next catch-up appends only what came since, in store order.
    Record(Packet(ProtocolUdp, {198, 18, 0, 5}, {198, 18, 0, 6}, 5000, 6000));
    // Rows 1 to 3 are kept and packet 4 is appended after them.
    Form->CatchUpWithCapture();
    EXPECT_EQ(Column(2), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 4");
}

TEST_F(TForm1PacketViews, CaptureSizeInKilobytes) {
    // 32 datagrams of 32768 bytes: exactly 1,048,576.
    DatagramSpec big = Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 1, 2);
    // Each payload is 32768 - 28 = 32740 bytes, so with the 20-byte IP and 8-byte UDP headers
    // every datagram is exactly 32768 bytes.
    big.Payload.assign(32768 - 28, 0x55);
    for (int i = 0; i < 32; ++i)
        Record(big);
    Form->CatchUpWithCapture();
    // 1,048,576 / 1024 = 1024 KB, written with a comma as the group separator.
    EXPECT_EQ(Form->StatusPanelText(3), "Capture size 1,024 KB");
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 32");
}

TEST_F(TForm1PacketViews, OnlyPacketsPassingTheViewFilterGetRows) {
    State().ViewSettings.Udp = false;
    RecordThree();
    Form->CatchUpWithCapture();
    // With UDP switched off, packet 2 gets no row; the view count then counts only the listed
    // rows.
    EXPECT_EQ(Column(4), QStringList({"TCP", "ICMP"}));
    EXPECT_EQ(Form->StatusPanelText(2), "View packet count 2");

    // A newest packet that fails the filter still lets the list catch up with earlier ones.
    State().ViewSettings.Udp = true;
    Record(Packet(ProtocolTcp, {198, 18, 0, 2}, {198, 18, 0, 1}, 80, 49152));
    State().ViewSettings.Tcp = false;
    Record(Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 53, 1024));
    // The filter is applied when the catch-up runs, not when a packet is recorded. Packet 4 was
    // recorded while TCP was still on, yet it is skipped now that TCP is off, and UDP packet 5 is
    // listed.
    Form->CatchUpWithCapture();
    EXPECT_EQ(Column(2), QStringList({"1", "3", "5"}));

    // A rebuild walks every stored packet again under the settings now in force.
    State().ViewSettings.Tcp = true;
    State().ShowRebuildProgress = true;
    // Passing true rebuilds the whole list, so packets 2 and 4 come back; a catch-up would only
    // look at packets newer than the last one seen.
    Form->UpdatePacketList(true);
    EXPECT_EQ(Column(2), QStringList({"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Form->StatusPanelText(2), "View packet count 5");
    // The rebuild clears ShowRebuildProgress and leaves the progress bar at 0. Its maximum is 4
    // for five stored packets, one less than the count.
    EXPECT_FALSE(State().ShowRebuildProgress);
    EXPECT_EQ(testing::Control<QProgressBar>(*Form, "ProgressBar1")->value(), 0);
    EXPECT_EQ(testing::Control<QProgressBar>(*Form, "ProgressBar1")->maximum(), 4);
}

TEST_F(TForm1PacketViews, EmptyStoreLeavesListAndStatusAlone) {
    // The marker text shows that neither a rebuild nor a catch-up touches the view count while the
    // store is empty.
    Form->SetStatusPanel(2, "unchanged");
    Form->UpdatePacketList(true);
    Form->UpdatePacketList(false);
    EXPECT_EQ(Form->StatusPanelText(2), "unchanged");
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView2")->model()->rowCount(), 0);
}

TEST_F(TForm1PacketViews, MarksFollowLocalOrTheAddress) {
    // Under "Local" the record's direction decides: TCP Out, UDP In, ICMP Through.
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton6->setChecked(true);
    RecordThree();
    Form->CatchUpWithCapture();
    EXPECT_EQ(Column(0), QStringList({"", "O", ""}));
    EXPECT_EQ(Column(1), QStringList({"O", "", ""}));

    // Otherwise the addresses compared with IpText; a packet to and from it shows "In" only.
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton7->setChecked(true);
    State().ViewSettings.IpText = "198.18.0.2";
    Record(Packet(ProtocolTcp, {198, 18, 0, 2}, {198, 18, 0, 2}, 1, 2));
    Form->UpdatePacketList(true);
    EXPECT_EQ(Column(0), QStringList({"O", "", "", "O"}));
    EXPECT_EQ(Column(1), QStringList({"", "O", "", ""}));
}

TEST_F(TForm1PacketViews, HexDumpOfSixtyBytesAndOfTheDataOnly) {
    DatagramSpec tcp = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 1000, 2000);
    tcp.Payload = Bytes("ABCDEFGHIJKLMNOPQRST");  // 20 + 20 + 20 = 60 bytes
    Record(tcp);
    Form->CatchUpWithCapture();
    SelectRow(0);
    // 60 bytes make four dump rows of 16, 16, 16 and 12 bytes.
    ASSERT_EQ(testing::Control<QTableView>(*Form, "ListView1")->model()->rowCount(), 4);
    // The dump starts at the first byte of the IP header.
    EXPECT_EQ(DumpRow(0).mid(0, 3), QStringList({"00000000", "45", "00"}));
    const QStringList last = DumpRow(3);
    // Offset 0x30 = 48, so the last row covers bytes 48 to 59. Column 12 is byte 59, the last
    // payload byte 'T' (0x54), and columns 13 to 16 are blank.
    EXPECT_EQ(last[0], "00000030");
    EXPECT_EQ(last[12], "54") << "the twelfth byte of the last row";
    EXPECT_EQ(last.mid(13, 4), QStringList({"", "", "", ""}));
    // The payload starts at byte 40, so byte 48 is its ninth character, 'I'.
    EXPECT_EQ(last[17], "IJKLMNOPQRST");

    // Ticking "View Data Only" redraws the shown packet at once, with no new selection. Only the
    // 20 payload bytes remain, in two rows whose offsets restart at 0.
    testing::Control<QCheckBox>(*Form, "CheckBox4")->setChecked(true);
    ASSERT_EQ(testing::Control<QTableView>(*Form, "ListView1")->model()->rowCount(), 2);
    EXPECT_EQ(DumpRow(0)[0], "00000000");
    EXPECT_EQ(DumpRow(0)[17], "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(DumpRow(1)[17], "QRST");
}

TEST_F(TForm1PacketViews, DataOnlyStartsAfterALongTcpHeader) {
    DatagramSpec tcp = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 1000, 2000);
    // With a 32-byte TCP header the data starts at byte 20 + 32 = 52. The dump below holds only
    // the three payload bytes, so the start of the data is read from the header length, not
    // assumed to be 40.
    tcp.TcpHeaderLength = 32;
    tcp.Payload = Bytes("xyz");
    Record(tcp);
    Form->CatchUpWithCapture();
    testing::Control<QCheckBox>(*Form, "CheckBox4")->setChecked(true);
    SelectRow(0);
    ASSERT_EQ(testing::Control<QTableView>(*Form, "ListView1")->model()->rowCount(), 1);
    EXPECT_EQ(DumpRow(0).mid(0, 4), QStringList({"00000000", "78", "79", "7A"}));
}

TEST_F(TForm1PacketViews, NothingSelectedChangesNothing) {
    RecordThree();
    Form->CatchUpWithCapture();
    // With no row selected, toggling the checkbox and pressing Button3 must leave the dump and
    // information lists empty and the ASCII View closed.
    testing::Control<QCheckBox>(*Form, "CheckBox4")->setChecked(true);
    testing::Control<QPushButton>(*Form, "Button3")->click();
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView1")->model()->rowCount(), 0);
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView3")->model()->rowCount(), 0);
    EXPECT_TRUE(Form2->isHidden());
}

TEST_F(TForm1PacketViews, InformationListHasSevenRowsForIcmpAndNineOtherwise) {
    RecordThree();
    Form->CatchUpWithCapture();
    SelectRow(2);
    // ICMP has no ports, so its list stops after the addresses. TCP and UDP add Source Port and
    // Destination Port as rows 7 and 8.
    ASSERT_EQ(testing::Control<QTableView>(*Form, "ListView3")->model()->rowCount(), 7);
    const QStringList names{"Time",     "Ethernet Type", "IP Version",    "Length",
                            "Protocol", "Source IP",     "Destination IP"};
    // The Ethernet type is written as four hex digits and the length in decimal.
    const QStringList values{"12:00:00.000", "0800", "4", "28", "ICMP", "198.18.0.3", "198.18.0.4"};
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(InfoText(row, 0), names[row]);
        EXPECT_EQ(InfoText(row, 1), values[row]);
    }
    SelectRow(0);
    ASSERT_EQ(testing::Control<QTableView>(*Form, "ListView3")->model()->rowCount(), 9);
    EXPECT_EQ(InfoText(7, 0), "Source Port");
    EXPECT_EQ(InfoText(7, 1), "49152");
    EXPECT_EQ(InfoText(8, 0), "Destination Port");
    EXPECT_EQ(InfoText(8, 1), "80");
}

TEST_F(TForm1PacketViews, ClicksAndKeysInTheListShowTheirPacket) {
    // The window is shown so the list has a laid-out viewport that mouse and key events can reach.
    ShowWindow();
    RecordThree();
    Form->CatchUpWithCapture();
    // SpeedButton3 brings up the filter editor first, so the click below must switch away from it.
    QTest::mouseClick(testing::Control<QToolButton>(*Form, "SpeedButton3"), Qt::LeftButton);
    ASSERT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->isHidden());

    QWidget* viewport = testing::Control<QTableView>(*Form, "ListView2")->viewport();
    const QRect first =
        testing::Control<QTableView>(*Form, "ListView2")
            ->visualRect(testing::Control<QTableView>(*Form, "ListView2")->model()->index(0, 2));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, first.center());
    EXPECT_TRUE(testing::Control<QToolButton>(*Form, "SpeedButton1")->isChecked())
        << "a click brings up the Packet Stream";
    EXPECT_FALSE(testing::Control<QFrame>(*Form, "TabControl2")->isHidden());
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->isHidden());
    EXPECT_EQ(InfoText(4, 1), "TCP");

    // Keyboard moves change the selection without a click; the views follow the selection itself.
    QTest::keyClick(testing::Control<QTableView>(*Form, "ListView2"), Qt::Key_Down);
    EXPECT_EQ(InfoText(4, 1), "UDP") << "moving with the keyboard updates the views";
    QTest::keyClick(testing::Control<QTableView>(*Form, "ListView2"), Qt::Key_Down);
    EXPECT_EQ(InfoText(4, 1), "ICMP");

    // The Packet Information panel stays when it is the one showing.
    QTest::mouseClick(testing::Control<QToolButton>(*Form, "SpeedButton2"), Qt::LeftButton);
    QTest::keyClick(testing::Control<QTableView>(*Form, "ListView2"), Qt::Key_Up);
    EXPECT_FALSE(testing::Control<QFrame>(*Form, "TabControl1")->isHidden());
    EXPECT_EQ(InfoText(4, 1), "UDP");
}

TEST_F(TForm1PacketViews, AsciiViewShowsTheDataSectionAsLines) {
    DatagramSpec tcp = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 1000, 2000);
    // Nine bytes including a NUL. The expected "AB\nCD" shows that CR LF becomes one line break
    // and that the text ends at the NUL, so "EF" is not shown.
    tcp.Payload = Bytes(std::string("AB\r\nCD\0EF", 9));
    Record(tcp);
    DatagramSpec udp = Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 1, 2);
    udp.Payload = Bytes("\x82\xa0\r\x1f");
    Record(udp);
    Form->CatchUpWithCapture();

    SelectRow(0);
    testing::Control<QPushButton>(*Form, "Button3")->click();
    // Button3 opens Form2 as a read-only ASCII View of the data section only; the headers do not
    // appear in it.
    EXPECT_FALSE(Form2->isHidden());
    EXPECT_EQ(Form2->windowTitle(), "ASCII View");
    EXPECT_EQ(Form2->Memo1->toPlainText(), "AB\nCD");
    EXPECT_TRUE(Form2->Memo1->isReadOnly());

    // A double click anywhere in the hex dump does the same, "View Data Only" or not.
    testing::Control<QCheckBox>(*Form, "CheckBox4")->setChecked(false);
    SelectRow(1);
    // Form2 is already open, so the double click replaces its text with the data of packet 2, the
    // newly selected one.
    QTest::mouseDClick(testing::Control<QTableView>(*Form, "ListView1")->viewport(), Qt::LeftButton,
                       {}, QPoint(5, 5));
    // A lone CR also becomes a line break. Under the default Shift-JIS setting the two-byte
    // sequence becomes the single character the test expects, and 0x1f is kept as it is.
    EXPECT_EQ(Form2->Memo1->toPlainText(), QString::fromUtf8("あ\n\x1f"));
}

TEST_F(TForm1PacketViews, CharactersAsciiDotsTheBytesShiftJisReadsAndQuillonIniKeepsIt) {
    DatagramSpec udp = Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 1, 2);
    udp.Payload = Bytes("\x82\xa0\xb1Hi\r\x1f");
    Record(udp);
    Form->CatchUpWithCapture();
    // Data only, so dump column 17 holds just the seven payload bytes.
    testing::Control<QCheckBox>(*Form, "CheckBox4")->setChecked(true);
    SelectRow(0);
    testing::Control<QPushButton>(*Form, "Button3")->click();
    ASSERT_TRUE(testing::Control<QAction>(*Form, "ShiftJis1")->isChecked())
        << "Shift-JIS is the default";
    // In the dump, the byte pair reads as one character, 0xb1 as the half-width character shown,
    // and 0x1f is kept.
    EXPECT_EQ(DumpRow(0)[17], QString::fromUtf8("あｱHi･\x1f"));  // CR as the middle dot
    // In the ASCII View the same CR is a line break instead of a dot.
    EXPECT_EQ(Form2->Memo1->toPlainText(), QString::fromUtf8("あｱHi\n\x1f"));
    // Chosen from the menu, the shown packet and the open ASCII View follow at once.
    testing::Control<QAction>(*Form, "Ascii1")->trigger();
    EXPECT_TRUE(testing::Control<QAction>(*Form, "Ascii1")->isChecked());
    EXPECT_FALSE(testing::Control<QAction>(*Form, "ShiftJis1")->isChecked());
    // In ASCII mode every byte outside printable ASCII becomes one dot: two for the byte pair, one
    // for 0xb1, one for CR and one for 0x1f, giving "...Hi..".
    EXPECT_EQ(DumpRow(0)[17], "...Hi..");
    // The ASCII View still turns CR into a line break; only 0x1f becomes a dot.
    EXPECT_EQ(Form2->Memo1->toPlainText(), "...Hi\n.");
    // Kept in quillon.ini for the next start.
    QTemporaryDir dir;
    Form->SaveQuillonSettings(dir.path());
    // A separate TForm1 proves the choice comes back from the file and not from the running form.
    TForm1 next;
    next.LoadQuillonSettings(dir.path());
    EXPECT_TRUE(testing::Control<QAction>(next, "Ascii1")->isChecked());
    EXPECT_EQ(next.Characters(), CharacterSet::Ascii);
}

TEST_F(TForm1PacketViews, TheViewsFollowTheRowReleasedOnNotTheOnePressed) {
    ShowWindow();
    RecordThree();
    Form->CatchUpWithCapture();
    QWidget* rows = testing::Control<QTableView>(*Form, "ListView2")->viewport();
    const QPoint first =
        testing::Control<QTableView>(*Form, "ListView2")
            ->visualRect(testing::Control<QTableView>(*Form, "ListView2")->model()->index(0, 4))
            .center();
    const QPoint third =
        testing::Control<QTableView>(*Form, "ListView2")
            ->visualRect(testing::Control<QTableView>(*Form, "ListView2")->model()->index(2, 4))
            .center();
    // The press lands on row 0 and the release on row 2, with a move in between, as a drag would.
    QTest::mousePress(rows, Qt::LeftButton, {}, first);
    QTest::mouseMove(rows, third);
    QTest::mouseRelease(rows, Qt::LeftButton, {}, third);
    // Exactly one row ends up selected, so the drag does not leave a range selected.
    ASSERT_EQ(
        testing::Control<QTableView>(*Form, "ListView2")->selectionModel()->selectedRows().size(),
        1);
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView2")
                  ->selectionModel()
                  ->selectedRows()
                  .first()
                  .row(),
              2);
    EXPECT_EQ(InfoText(4, 1), "ICMP") << "the information shows the highlighted packet";
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView3")->model()->rowCount(), 7);
}

TEST_F(TForm1PacketViews, KeysMoveTheViewsAndHomeAndEndGoToTheFirstAndLastPacket) {
    ShowWindow();
    RecordThree();
    Form->CatchUpWithCapture();
    SelectRow(0);
    testing::Control<QTableView>(*Form, "ListView2")->setFocus();
    // Returns -1 unless exactly one row is selected, so a lost or multiple selection fails the
    // comparison.
    const auto selectedRow = [this] {
        const QModelIndexList rows =
            testing::Control<QTableView>(*Form, "ListView2")->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    };
    const struct {
        Qt::Key Key;
        int Row;
        const char* Protocol;
    } steps[] = {{Qt::Key_End, 2, "ICMP"},
                 {Qt::Key_Home, 0, "TCP"},
                 {Qt::Key_Down, 1, "UDP"},
                 {Qt::Key_End, 2, "ICMP"},
                 {Qt::Key_Up, 1, "UDP"}};
    for (const auto& step : steps) {
        // Pressed and held: the views change with the highlight, before any key goes up.
        QTest::keyPress(testing::Control<QTableView>(*Form, "ListView2"), step.Key);
        EXPECT_EQ(selectedRow(), step.Row) << step.Protocol;
        EXPECT_EQ(InfoText(4, 1), step.Protocol);
        // The key is released only after the checks, so the views must have changed on the press
        // alone.
        QTest::keyRelease(testing::Control<QTableView>(*Form, "ListView2"), step.Key);
    }
}

TEST_F(TForm1PacketViews, TheListFollowsNewPacketsUnlessTheUserScrolledAway) {
    ShowWindow();
    // qWait(0) lets pending events run, so the scroll bar's range and position reflect the new
    // rows before they are read.
    const auto recordUdp = [this](int count) {
        for (int i = 0; i < count; ++i)
            Record(Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 53, 1024));
        Form->CatchUpWithCapture();
        QTest::qWait(0);
    };
    QScrollBar* bar = testing::Control<QTableView>(*Form, "ListView2")->verticalScrollBar();
    // 200 rows are more than the list shows, so the scroll bar has a range to follow.
    recordUdp(200);
    ASSERT_GT(bar->maximum(), 0) << "more rows than the list shows";
    EXPECT_EQ(bar->value(), bar->maximum()) << "the last row in sight";
    recordUdp(50);
    EXPECT_EQ(bar->value(), bar->maximum()) << "and it stays in sight";
    // Any position short of the maximum counts as scrolled away; value 10 must survive the next
    // catch-up.
    bar->setValue(10);
    recordUdp(50);
    EXPECT_EQ(bar->value(), 10) << "scrolled away: the list stays put";
    bar->setValue(bar->maximum());
    recordUdp(50);
    EXPECT_EQ(bar->value(), bar->maximum()) << "back at the end: it follows again";
}

TEST_F(TForm1PacketViews, CtrlGGoesToAPacketNumberOrSaysWhyItIsNotThere) {
    ShowWindow();
    RecordThree();
    Record(Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 53, 1024));
    // Packet 3 is recorded but filtered out, so the numbers 1 to 4 exist while only rows for 1, 2
    // and 4 are listed.
    State().ViewSettings.Icmp = false;  // packet 3 is hidden
    Form->UpdatePacketList(true);
    ASSERT_EQ(Column(2), QStringList({"1", "2", "4"}));
    std::optional<std::int32_t> typed;
    // The handler stands in for the dialog: it returns the number in typed, and an empty optional
    // means the dialog was cancelled.
    SetGoToPacketDialogHandler([&typed] { return typed; });
    const auto selected = [this] {
        return testing::Control<QTableView>(*Form, "ListView2")->selectionModel()->selectedRows();
    };
    const struct {
        std::int32_t Number;
        int Row;  // -1: not listed
        const char* Message;
    } cases[] = {
        {4, 2, nullptr},
        {2, 1, nullptr},
        {3, -1, "Packet 3 is not listed: the view options hide it."},
        {5, -1, "There is no packet 5: the stored packets are numbered 1 to 4."},
        {0, -1, "There is no packet 0: the stored packets are numbered 1 to 4."},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the packet number of its case.
        SCOPED_TRACE(c.Number);
        Messages.clear();
        typed = c.Number;
        QTest::keySequence(Form.get(), QKeySequence(Qt::CTRL | Qt::Key_G));
        if (c.Row >= 0) {
            ASSERT_EQ(selected().size(), 1);
            EXPECT_EQ(selected().first().row(), c.Row);
            EXPECT_TRUE(Messages.empty());
            // Rows 1 and 2 hold UDP packets 2 and 4, so "UDP" holds for both successful cases.
            EXPECT_EQ(InfoText(4, 1), "UDP") << "the views show it";
        } else {
            EXPECT_EQ(MessageTexts(), QStringList({c.Message}));
            EXPECT_EQ(selected().first().row(), 1) << "the selection stays";
        }
    }
    // A cancelled dialog goes nowhere and says nothing.
    Messages.clear();
    typed.reset();
    QTest::keySequence(Form.get(), QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_TRUE(Messages.empty());
    // The handler is cleared so later tests get the real dialog again.
    SetGoToPacketDialogHandler({});
}

TEST(GoToPacketDialog, TakesDigitsOnlyAndIsNamedForScreenReaders) {
    GoToPacketDialog dialog(nullptr);
    EXPECT_EQ(dialog.NumberEdit->accessibleName(), "Packet number");
    // The label's buddy is the edit, so the label names the field it describes.
    EXPECT_EQ(dialog.NumberLabel->buddy(), dialog.NumberEdit);
    // An empty field yields no number rather than zero.
    EXPECT_EQ(dialog.Number(), std::nullopt);
    QTest::keyClicks(dialog.NumberEdit, "-12a34");
    // The minus sign and the letter are dropped as they are typed; only the digits remain and read
    // as 1234.
    EXPECT_EQ(dialog.NumberEdit->text(), "1234");
    EXPECT_EQ(dialog.Number(), 1234);
}

}  // namespace
}  // namespace quillon
