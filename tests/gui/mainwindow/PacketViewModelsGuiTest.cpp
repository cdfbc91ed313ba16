// The item models behind the packet list, the hex dump and the information list, each under Qt's
// model checker, and the texts they are made of.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "core/view/Cp932Text.h"
#include "core/view/PacketDetailText.h"
#include "core/view/StatusTexts.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TextTableModel.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

using testing::Bytes;
using testing::DatagramSpec;
using testing::MakeDatagram;
using testing::Packet;
using testing::RecordDatagram;

// Builds the index for row and column and reads its DisplayRole value as text; an index outside
// the model gives an invalid variant and so an empty string.
QString Cell(const QAbstractItemModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

// Gathers every cell of one row, left to right, up to the model's current column count, so the
// list grows when extra columns are shown.
QStringList RowTexts(const QAbstractItemModel& model, int row) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
        cells.push_back(Cell(model, row, column));
    return cells;
}

// Each test starts with three stored packets: TCP as packet 1, UDP as 2 and ICMP as 3. The model
// begins with no rows until the test appends them.
class PacketListModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(store_.ResetCaptureStore(1));
        // The arguments are protocol, source and destination address, then source and destination
        // port; these are the values the expected rows read back.
        DatagramSpec tcp = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 49152, 80);
        DatagramSpec udp = Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 53, 65535);
        DatagramSpec icmp = Packet(ProtocolIcmp, {198, 18, 0, 3}, {198, 18, 0, 4});
        for (const auto& spec : {tcp, udp, icmp})
            ASSERT_TRUE(RecordDatagram(store_, MakeDatagram(spec)));
    }

    // Members are built in declaration order: the store before the model that reads it, and the
    // model before the tester that watches it. Reordering them would hand the model or the tester
    // an object not yet constructed.
    PacketStore store_;
    PacketListModel model_{store_};
    // In Fatal mode any break of the item model rules seen during a test aborts it at once.
    QAbstractItemModelTester tester_{&model_,
                                     QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(PacketListModelTest, RowsShowTheTenColumnsOfTcpUdpAndIcmpPackets) {
    // The second argument fills the first two columns. {false, true} shows "O" only in the second
    // column, {true, false} only in the first, and {} leaves both empty.
    model_.Append(1, {false, true});
    model_.Append(2, {true, false});
    model_.Append(3, {});
    // Appends are held back until FlushAppends, so the view sees a single insertion for a whole
    // batch.
    EXPECT_EQ(model_.rowCount(), 0) << "appended rows wait for the flush";
    model_.FlushAppends();
    ASSERT_EQ(model_.rowCount(), 3);

    // The length is 40 for TCP, 20 IP and 20 TCP header bytes, and 28 for UDP and ICMP, 20 plus 8.
    EXPECT_EQ(RowTexts(model_, 0), QStringList({"", "O", "1", "12:00:00.000", "TCP", "198.18.0.1",
                                                "198.18.0.2", "49152", "80", "40"}));
    EXPECT_EQ(RowTexts(model_, 1), QStringList({"O", "", "2", "12:00:00.000", "UDP", "198.18.0.2",
                                                "198.18.0.1", "53", "65535", "28"}));
    EXPECT_EQ(RowTexts(model_, 2), QStringList({"", "", "3", "12:00:00.000", "ICMP", "198.18.0.3",
                                                "198.18.0.4", "65535", "65535", "28"}))
        << "an ICMP record holds -1 ports, shown as 65535";
}

TEST_F(PacketListModelTest, HeadersAndAlignments) {
    const QStringList captions{"In",        "Out",      "No",     "Time(ms)", "Protocol",
                               "Source IP", "Dest. IP", "S-Port", "D-Port",   "Length"};
    // True marks the columns whose cells must be right-aligned: number, time, both ports and
    // length.
    const bool right[] = {false, false, true, true, false, false, false, true, true, true};
    ASSERT_EQ(model_.columnCount(), 10);
    // A row is needed because alignment is read from a cell's TextAlignmentRole, not from the
    // header.
    model_.Append(1, {});
    model_.FlushAppends();
    for (int column = 0; column < 10; ++column) {
        EXPECT_EQ(model_.headerData(column, Qt::Horizontal).toString(), captions[column]);
        const auto alignment =
            model_.data(model_.index(0, column), Qt::TextAlignmentRole).value<Qt::Alignment>();
        EXPECT_EQ(bool(alignment & Qt::AlignRight), right[column]) << "column " << column;
    }
}

TEST_F(PacketListModelTest, InfoColumnFollowsTheOthersAndOffGivesTheListOfBefore) {
    for (std::int32_t n = 1; n <= 3; ++n)
        model_.Append(n, {});
    model_.FlushAppends();
    const QStringList before = RowTexts(model_, 0);
    // Turning Info on must give exactly one columnsInserted signal, not a reset, so attached views
    // keep their state.
    QSignalSpy inserted(&model_, &QAbstractItemModel::columnsInserted);

    model_.ShowInfoColumn(true);
    ASSERT_EQ(model_.columnCount(), 11);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model_.InfoColumn(), 10);
    EXPECT_EQ(model_.headerData(10, Qt::Horizontal).toString(), "Info");
    EXPECT_EQ(Cell(model_, 0, 10), QString::fromUtf8("49152 \u2192 80 [] Seq=0 Win=0 Len=0"));
    EXPECT_EQ(Cell(model_, 1, 10), QString::fromUtf8("53 \u2192 65535 Len=0"));
    EXPECT_EQ(Cell(model_, 2, 10), QStringLiteral("Echo (ping) request id=0x0000, seq=0"));
    EXPECT_EQ(model_.data(model_.index(0, 10), Qt::ToolTipRole).toString(),
              QString::fromUtf8("49152 \u2192 80 [] Seq=0 Win=0 Len=0"));

    // Label columns come between the ten and Info, which stays last.
    model_.ShowLabelColumns(true, false, false);
    // With one label column between them, Info moves from column 10 to 11.
    EXPECT_EQ(model_.InfoColumn(), 11);
    EXPECT_EQ(model_.headerData(11, Qt::Horizontal).toString(), "Info");
    EXPECT_EQ(model_.headerData(10, Qt::Horizontal).toString(), "Source name");
    model_.ShowLabelColumns(false, false, false);

    // Info is never a sort key: a click on it brings back packet number order.
    model_.SortBy(7, Qt::DescendingOrder);
    // The sort above by column 7, the source port, descending, would put ICMP (65535) before TCP
    // (49152) and UDP (53). Choosing Info instead clears the sort key to -1 and puts packet 1 back
    // on row 0.
    model_.SortBy(model_.InfoColumn(), Qt::AscendingOrder);
    EXPECT_EQ(model_.SortColumn(), -1);
    EXPECT_EQ(model_.NumberAt(0), 1);

    model_.ShowInfoColumn(false);
    EXPECT_EQ(model_.columnCount(), 10);
    EXPECT_EQ(model_.InfoColumn(), -1);
    EXPECT_EQ(RowTexts(model_, 0), before);
    // 99 is not among the three stored packets, so the Info text is empty.
    EXPECT_EQ(model_.InfoText(99), "") << "a packet not in memory says nothing";
}

TEST_F(PacketListModelTest, OneInsertionPerBatchAndOneResetPerRebuild) {
    QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model_, &QAbstractItemModel::modelReset);
    model_.Append(1, {});
    model_.Append(3, {});
    model_.FlushAppends();
    // The second flush has nothing pending and must not emit another rowsInserted.
    model_.FlushAppends();
    EXPECT_EQ(inserted.count(), 1);
    // A row holds the packet number it was given, so row 1 shows packet 3, not 2.
    EXPECT_EQ(model_.NumberAt(1), 3);

    // Between BeginRebuild and EndRebuild, appends go into the rebuilt list under one modelReset
    // and add no rowsInserted.
    model_.BeginRebuild(3);
    for (std::int32_t n = 1; n <= 3; ++n)
        model_.Append(n, {});
    model_.EndRebuild();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model_.rowCount(), 3);

    model_.Clear();
    EXPECT_EQ(model_.rowCount(), 0);
    EXPECT_EQ(model_.NumberAt(0), 0) << "a row that does not exist maps to no packet";
}

// Sixty bytes fill rows of sixteen: 16 + 16 + 16 + 12, so four rows. There are 18 columns: the
// address, sixteen byte columns and the character column.
TEST(HexDumpModel, SixtyBytesGiveThreeFullRowsAndATwelveByteRow) {
    HexDumpModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Byte i holds 0x30 + i, so each cell can be checked by arithmetic.
    std::vector<std::uint8_t> bytes(60);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x30 + i);
    model.SetBytes(bytes, 0);

    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.columnCount(), 18);
    EXPECT_EQ(Cell(model, 0, 0), "00000000");
    EXPECT_EQ(Cell(model, 3, 0), "00000030");
    EXPECT_EQ(Cell(model, 0, 1), "30");
    // Row 1, column 16 is byte 16 + 15 = 31, and 0x30 + 31 = 0x4F.
    EXPECT_EQ(Cell(model, 1, 16), "4F");
    // Row 3, column 12 is byte 48 + 11 = 59, and 0x30 + 59 = 0x6B, the last of the sixty bytes.
    EXPECT_EQ(Cell(model, 3, 12), "6B");
    for (int column = 13; column <= 16; ++column)
        EXPECT_EQ(Cell(model, 3, column), "") << "missing byte " << column;
    EXPECT_EQ(Cell(model, 0, 17), "0123456789:;<=>?");
    EXPECT_EQ(Cell(model, 3, 17), "`abcdefghijk");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Address");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "00");
    EXPECT_EQ(model.headerData(11, Qt::Horizontal).toString(), "0A");
    EXPECT_EQ(model.headerData(16, Qt::Horizontal).toString(), "0F");
    EXPECT_EQ(model.headerData(17, Qt::Horizontal).toString(), "ASCII");
}

TEST(HexDumpModel, AddressesCountFromTheFirstByteShown) {
    HexDumpModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<std::uint8_t> bytes(70, 0x41);
    bytes[52] = 0x42;
    // The dump starts at byte 52, so 70 - 52 = 18 bytes show: one full row and two bytes in row 1.
    // The address restarts at zero there.
    model.SetBytes(bytes, 52);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Cell(model, 0, 0), "00000000");
    EXPECT_EQ(Cell(model, 0, 1), "42");
    EXPECT_EQ(Cell(model, 1, 0), "00000010");
    // Row 1, column 2 is byte 52 + 16 + 1 = 69, the last byte; column 3 would be byte 70, past the
    // end.
    EXPECT_EQ(Cell(model, 1, 2), "41");
    EXPECT_EQ(Cell(model, 1, 3), "");

    // A start equal to or past the byte count leaves no rows, not an error.
    model.SetBytes(bytes, 70);
    EXPECT_EQ(model.rowCount(), 0) << "a data section at the end shows nothing";
    model.SetBytes(bytes, 500);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(HexDumpModel, CharacterColumnReadsCodePage932) {
    HexDumpModel model;
    // 0x00 and 0x1E become the half-width middle dot, 0x1F stays, 0x82 0xA0 is "あ", 0xB1 a
    // half-width katakana "ｱ".
    model.SetBytes({0x00, 0x1E, 0x1F, 0x41, 0x82, 0xA0, 0xB1}, 0);
    // The literal is split after \x1f because a following "A" would otherwise be read as part of
    // the hex escape.
    EXPECT_EQ(Cell(model, 0, 17), QString::fromUtf8("･･\x1f"
                                                    "Aあｱ"));
}

TEST(HexDumpModel, HighlightMarksTheRangesHexCellsAndCharactersAcrossRows) {
    HexDumpModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<std::uint8_t> bytes(40, 0x41);
    // Row 1 holds a kanji (two bytes, one character) before the range.
    bytes[20] = 0x82;
    bytes[21] = 0xA0;
    // The byte in column c of row r is 4 + 16r + (c - 1).
    model.SetBytes(bytes, 4);  // the dump starts at byte 4: rows 4-19, 20-35, 36-39
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetHighlight(18, 6);  // bytes 18-23: the end of row 0, the start of row 1
    ASSERT_EQ(changed.size(), 1);
    // One dataChanged covers rows 0 to 1, the rows the range touches, instead of one signal per
    // row.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    auto marked = [&](int row, int column) {
        return model.data(model.index(row, column), Qt::BackgroundRole).isValid();
    };
    EXPECT_FALSE(marked(0, 14));  // byte 17
    EXPECT_TRUE(marked(0, 15));   // byte 18
    EXPECT_TRUE(marked(1, 4));    // byte 23
    EXPECT_FALSE(marked(1, 5));   // byte 24
    EXPECT_FALSE(marked(0, 0)) << "the address column is never marked";
    auto span = [&](int row) {
        return model.data(model.index(row, HexDumpModel::AsciiColumn), HexDumpModel::HighlightRole);
    };
    // A span is (first character, one past the last) within the row's characters: bytes 18 and 19
    // are characters 14 and 15 of row 0.
    EXPECT_EQ(span(0).toPoint(), QPoint(14, 16));
    // In row 1, bytes 20 and 21 make character 0, and bytes 22 and 23 are characters 1 and 2, so
    // the span is (0, 3).
    EXPECT_EQ(span(1).toPoint(), QPoint(0, 3)) << "the kanji's two bytes are one character";
    EXPECT_FALSE(span(2).isValid());

    // The byte behind a cell, in either column; past the last byte, nothing.
    EXPECT_EQ(model.ByteAt(model.index(0, 1)), std::optional<std::size_t>(4));
    // The second argument picks a character within the row; character 1 of row 1 is byte 22,
    // because the kanji takes bytes 20 and 21.
    EXPECT_EQ(model.ByteAt(model.index(1, HexDumpModel::AsciiColumn), 1),
              std::optional<std::size_t>(22));
    // Row 2 holds bytes 36 to 39 in columns 1 to 4, so column 5 would be byte 40, past the end.
    EXPECT_EQ(model.ByteAt(model.index(2, 5)), std::nullopt);
    EXPECT_EQ(model.ByteAt(model.index(2, 0)), std::nullopt);

    // A range before the bytes shown, none, and a new packet mark nothing.
    model.SetHighlight(0, 4);
    // Bytes 0 to 3 lie before the dump's start at byte 4, so no cell is marked.
    EXPECT_FALSE(marked(0, 1));
    model.SetHighlight(18, 6);
    model.SetHighlight(0, 0);
    EXPECT_FALSE(marked(0, 15));
    model.SetHighlight(18, 6);
    // Setting bytes again clears the highlight, even when the bytes are the same.
    model.SetBytes(bytes, 4);
    EXPECT_FALSE(marked(0, 15));
}

TEST(Cp932Text, UndefinedAndCutOffBytesBecomeQuestionMarks) {
    EXPECT_EQ(Cp932ToUtf8("AB"), "AB");
    EXPECT_EQ(Cp932ToUtf8("\x82\xa0"), "あ");
    // The literal is split so that "A", a hex digit, is not taken into the \x80 escape. 0x80 has
    // no meaning on its own and becomes "?".
    EXPECT_EQ(Cp932ToUtf8("\x80"
                          "A"),
              "?A");
    EXPECT_EQ(Cp932ToUtf8("A\x82"), "A?") << "a lead byte without its second byte";
    EXPECT_EQ(Cp932ToUtf8(""), "");
}

TEST(TextTableModel, RowsUnderFixedCaptions) {
    TextTableModel model({"Data Name", "Description"});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The second row gives only its first cell, and the missing second cell reads as empty.
    model.SetRows({{"Time", "12:00:00.000"}, {"Protocol"}});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Description");
    EXPECT_EQ(Cell(model, 0, 1), "12:00:00.000");
    EXPECT_EQ(Cell(model, 1, 1), "") << "a short row has empty cells";
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(PacketDetailText, InformationRowsHaveNoPortsForIcmp) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    ASSERT_TRUE(RecordDatagram(store, MakeDatagram(Packet(ProtocolIcmp))));
    ASSERT_TRUE(RecordDatagram(
        store, MakeDatagram(Packet(ProtocolUdp, {10, 0, 0, 1}, {10, 0, 0, 2}, 53, 1024))));
    const auto icmpBytes = store.ReadPacketBytes(1);
    const auto udpBytes = store.ReadPacketBytes(2);
    // ByteView takes a pointer and a length over the stored bytes, which stay alive in the locals
    // above.
    const auto icmp = PacketInfoRows(store.Record(1), ByteView(icmpBytes.data(), icmpBytes.size()));
    const auto udp = PacketInfoRows(store.Record(2), ByteView(udpBytes.data(), udpBytes.size()));
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(icmp, (Rows{{"Time", "12:00:00.000"},
                          {"Ethernet Type", "0800"},
                          {"IP Version", "4"},
                          {"Length", "28"},
                          {"Protocol", "ICMP"},
                          {"Source IP", "198.18.0.1"},
                          {"Destination IP", "198.18.0.2"}}));
    // A UDP packet adds Source Port and Destination Port as rows 7 and 8 after the seven rows an
    // ICMP packet has.
    ASSERT_EQ(udp.size(), 9u);
    EXPECT_EQ(udp[7], (std::pair<std::string, std::string>{"Source Port", "53"}));
    EXPECT_EQ(udp[8], (std::pair<std::string, std::string>{"Destination Port", "1024"}));
    // Row 2 is IP Version, and it is read from the bytes, not from the record.
    EXPECT_EQ(PacketInfoRows(store.Record(1), ByteView())[2].second, "0")
        << "no bytes: the version reads as 0";
}

TEST(PacketDetailText, AsciiViewLinesEndAtLineBreaksAndTheFirstZeroByte) {
    struct Case {
        const char* Name;
        std::string Data;
        std::vector<std::string> Lines;
    };
    // Strings holding a zero byte are built with an explicit length; a plain literal would end at
    // the zero.
    const Case cases[] = {
        {"CR LF counts once, text stops at zero", std::string("AB\r\nCD\0EF", 9), {"AB", "CD"}},
        {"lone CR and lone LF", "A\rB\nC", {"A", "B", "C"}},
        {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
        {"a final line end adds no line", "A\r\n", {"A"}},
        {"empty", "", {}},
        {"zero first", std::string("\0AB", 3), {}},
    };
    for (const Case& c : cases) {
        const auto bytes = Bytes(c.Data);
        EXPECT_EQ(AsciiViewLines(ByteView(bytes.data(), bytes.size())), c.Lines) << c.Name;
    }
}

TEST(StatusTexts, CountsAndSizeInWholeKilobytes) {
    EXPECT_EQ(LocalMachineIpText(""), "Local machine IP ");
    EXPECT_EQ(LocalMachineIpText("127.0.0.1"), "Local machine IP 127.0.0.1");
    EXPECT_EQ(TotalPacketCountText(12), "Total packet count 12");
    EXPECT_EQ(ViewPacketCountText(0), "View packet count 0");
    // Sizes are cut down to whole kilobytes: 1023 / 1024 gives 0.
    EXPECT_EQ(CaptureSizeText(1023), "Capture size 0 KB");
    EXPECT_EQ(CaptureSizeText(1048576), "Capture size 1,024 KB");
    // 5,000,000,000 / 1024 = 4,882,812.5, cut down to 4,882,812. The value is above what 32 bits
    // hold, so a 32-bit count would have wrapped.
    EXPECT_EQ(CaptureSizeText(5'000'000'000), "Capture size 4,882,812 KB")
        << "beyond 32 bits the size stays positive";
}

}  // namespace
}  // namespace quillon
