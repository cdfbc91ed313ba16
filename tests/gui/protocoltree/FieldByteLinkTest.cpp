// The protocol tree and the hex dump together: a field's bytes highlighted, a clicked byte's
// field chosen, from the hex and from the character column.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include "core/dissect/Dissect.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/protocoltree/FieldByteLink.h"
#include "gui/protocoltree/ProtocolTreeModel.h"
#include "gui/protocoltree/ProtocolTreeView.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/names/DnsFixtures.h"

namespace quillon {
namespace {

class FieldByteLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dump_.setModel(&model_);
        dump_.resize(900, 300);
        dump_.horizontalHeader()->resizeSection(HexDumpModel::AsciiColumn, 250);
        dump_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dump_));
        const test::Packet packet = test::UdpPacket(
            53, 51234, test::DnsBuilder(0x8180, 0x1a2b).Question("example.org").Bytes());
        // One character a byte, whatever the checksum's bytes read as in code page 932.
        model_.SetCharacters(CharacterSet::Ascii);
        model_.SetBytes(packet, 0);
        tree_.ShowDissection(Dissect(ByteView(packet.data(), packet.size())));
    }

    bool Marked(std::size_t byte) {
        const QModelIndex cell =
            model_.index(static_cast<int>(byte / 16), static_cast<int>(byte % 16) + 1);
        return model_.data(cell, Qt::BackgroundRole).isValid();
    }
    std::string Chosen() { return tree_.Model()->FieldAt(tree_.currentIndex())->Name; }

    HexDumpModel model_;
    QTableView dump_;
    ProtocolTreeView tree_;
    FieldByteLink link_{&tree_, &dump_, &model_};
};

TEST_F(FieldByteLinkTest, ChosenFieldsBytesAreHighlightedAndNoFieldNone) {
    tree_.SelectFieldAt(12);  // the source address, bytes 12-15
    EXPECT_EQ(Chosen(), "ip.src");
    EXPECT_FALSE(Marked(11));
    EXPECT_TRUE(Marked(12));
    EXPECT_TRUE(Marked(15));
    EXPECT_FALSE(Marked(16));
    tree_.Clear();
    EXPECT_FALSE(Marked(12));
}

TEST_F(FieldByteLinkTest, ClickOnAByteChoosesItsDeepestFieldInEitherColumn) {
    // Byte 8 (TTL) in the hex column: row 0, column 9.
    const QRect ttl = dump_.visualRect(model_.index(0, 9));
    QTest::mouseClick(dump_.viewport(), Qt::LeftButton, {}, ttl.center());
    EXPECT_EQ(Chosen(), "ip.ttl");
    EXPECT_TRUE(Marked(8));

    // Byte 28 (the DNS ID's first byte) in the character column of row 1: its thirteenth
    // character; a click at the left edge of that character's cell text.
    const QModelIndex row1 = model_.index(1, HexDumpModel::AsciiColumn);
    const QRect cell = dump_.visualRect(row1);
    const QFontMetrics metrics(dump_.font());
    const QString text = row1.data().toString();
    const int left = cell.left() + dump_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    const int x = left + metrics.horizontalAdvance(text.left(12)) + 1;
    QTest::mouseClick(dump_.viewport(), Qt::LeftButton, {}, QPoint(x, cell.center().y()));
    EXPECT_EQ(Chosen(), "dns.id");
    EXPECT_EQ(model_.data(row1, HexDumpModel::HighlightRole).toPoint(), QPoint(12, 14));
}

}  // namespace
}  // namespace quillon
