// The protocol tree on its own: the model over the dissector's fields, the deepest field behind
// a byte, and the chosen field kept from packet to packet.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "core/dissect/Dissect.h"
#include "gui/protocoltree/ProtocolTreeModel.h"
#include "gui/protocoltree/ProtocolTreeView.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/names/DnsFixtures.h"

namespace quillon {
namespace {

using test::Packet;

Dissection Of(const Packet& packet) {
    return Dissect(ByteView(packet.data(), packet.size()));
}

Packet DnsAnswer(const std::string& name, std::uint16_t id) {
    return test::UdpPacket(
        53, 51234, test::DnsBuilder(0x8180, id).Question(name).A("@12", {192, 0, 2, 7}).Bytes());
}

// The field names from the layer down to `index`.
std::vector<std::string> NamesTo(const ProtocolTreeModel& model, QModelIndex index) {
    std::vector<std::string> names;
    for (; index.isValid(); index = index.parent())
        names.insert(names.begin(), model.FieldAt(index)->Name);
    return names;
}

QModelIndex Find(const ProtocolTreeModel& model, const std::string& name,
                 const QModelIndex& parent = QModelIndex()) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        if (model.FieldAt(child)->Name == name)
            return child;
        const QModelIndex deeper = Find(model, name, child);
        if (deeper.isValid())
            return deeper;
    }
    return QModelIndex();
}

TEST(ProtocolTreeModel, ShowsEachLayerWithItsFieldsAndPassesTheModelChecks) {
    ProtocolTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetDissection(Of(DnsAnswer("example.org", 0x1a2b)));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.FieldAt(model.index(0, 0))->Name, "ip");
    EXPECT_EQ(model.FieldAt(model.index(2, 0))->Name, "dns");
    const QModelIndex ttl = Find(model, "ip.ttl");
    EXPECT_EQ(model.data(ttl).toString(), QStringLiteral("Time to Live: 64"));
    EXPECT_EQ(model.data(ttl, Qt::ToolTipRole).toString(), QStringLiteral("ip.ttl"));
    // A name from the packet is shown, never obeyed.
    model.SetDissection(
        Of(DnsAnswer("a\xE2\x80\xAE"
                     "b.org",
                     1)));
    EXPECT_FALSE(model.data(Find(model, "dns.qry.name")).toString().contains(QChar(0x202E)));
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ProtocolTreeModel, ByteOffsetLeadsToTheDeepestFieldCoveringIt) {
    ProtocolTreeModel model;
    const Packet packet = DnsAnswer("example.org", 0x1a2b);
    model.SetDissection(Of(packet));
    const std::size_t dns = 28;
    struct Case {
        std::size_t Offset;
        std::vector<std::string> Path;
    } cases[] = {
        {8, {"ip", "ip.ttl"}},
        {21, {"udp", "udp.srcport"}},
        {dns + 1, {"dns", "dns.id"}},
        // Inside the question's name: through the unnamed "Queries" and query headings.
        {dns + 14, {"dns", "", "", "dns.qry.name"}},
        {packet.size() - 1, {"dns", "", "", "dns.a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamesTo(model, model.DeepestAt(c.Offset)), c.Path) << c.Offset;
    EXPECT_FALSE(model.DeepestAt(packet.size()).isValid());
}

TEST(ProtocolTreeView, ChosenFieldIsChosenAgainInTheNextPacketThatHasIt) {
    ProtocolTreeView view;
    QSignalSpy selected(&view, &ProtocolTreeView::FieldSelected);
    view.ShowDissection(Of(DnsAnswer("example.org", 0x1a2b)));
    const QModelIndex name = Find(*view.Model(), "dns.qry.name");
    view.setCurrentIndex(name);
    ASSERT_FALSE(selected.isEmpty());
    const Field* chosen = view.Model()->FieldAt(name);
    EXPECT_EQ(selected.last(), (QList<QVariant>{chosen->Offset, chosen->Length}));

    // Another answer, a longer name: the same field, with its own bytes.
    const Packet longer = DnsAnswer("www.longer-name.example", 7);
    view.ShowDissection(Of(longer));
    ASSERT_EQ(NamesTo(*view.Model(), view.currentIndex()),
              (std::vector<std::string>{"dns", "", "", "dns.qry.name"}));
    const Field* again = view.Model()->FieldAt(view.currentIndex());
    EXPECT_EQ(again->Value, "www.longer-name.example");
    EXPECT_EQ(selected.last(), (QList<QVariant>{again->Offset, again->Length}));
    EXPECT_TRUE(view.isExpanded(view.currentIndex().parent()));

    // A packet without DNS selects nothing and says so; the choice waits for the next.
    view.ShowDissection(Of(test::TcpPacket(51234, 80, 1, 0, 0x02)));
    EXPECT_FALSE(view.currentIndex().isValid());
    EXPECT_EQ(selected.last(), (QList<QVariant>{0u, 0u}));
    view.ShowDissection(Of(DnsAnswer("example.org", 9)));
    EXPECT_EQ(view.Model()->FieldAt(view.currentIndex())->Name, "dns.qry.name");
}

TEST(ProtocolTreeView, MissingFieldFallsBackToItsNearestLevelAndOpenedLevelsStayOpen) {
    ProtocolTreeView view;
    view.ShowDissection(Of(test::TcpPacket(51234, 80, 1, 0, 0x02, {}, {2, 4, 0x05, 0xb4})));
    const QModelIndex mss = Find(*view.Model(), "tcp.options.mss_val");
    ASSERT_TRUE(mss.isValid());
    view.setCurrentIndex(mss);
    const QModelIndex ip = view.Model()->index(0, 0);
    view.expand(ip);

    // No options in this segment: the TCP layer stands in; the IP layer is open again.
    view.ShowDissection(Of(test::TcpPacket(51234, 80, 2, 1, 0x10)));
    EXPECT_EQ(NamesTo(*view.Model(), view.currentIndex()), (std::vector<std::string>{"tcp"}));
    EXPECT_TRUE(view.isExpanded(view.Model()->index(0, 0)));
    view.ShowDissection(Of(test::TcpPacket(51234, 80, 1, 0, 0x02, {}, {2, 4, 0x05, 0xb4})));
    EXPECT_EQ(view.Model()->FieldAt(view.currentIndex())->Name, "tcp.options.mss_val");
}

TEST(ProtocolTreeView, SelectingAByteSelectsItsDeepestFieldAndTellsItsRange) {
    ProtocolTreeView view;
    view.ShowDissection(Of(DnsAnswer("example.org", 0x1a2b)));
    QSignalSpy selected(&view, &ProtocolTreeView::FieldSelected);
    view.SelectFieldAt(8);
    EXPECT_EQ(view.Model()->FieldAt(view.currentIndex())->Name, "ip.ttl");
    EXPECT_EQ(selected.last(), (QList<QVariant>{8u, 1u}));
    // A byte beyond every field leaves the selection as it was.
    view.SelectFieldAt(5000);
    EXPECT_EQ(view.Model()->FieldAt(view.currentIndex())->Name, "ip.ttl");
    // And the byte's field is the one chosen for the next packet.
    view.ShowDissection(Of(DnsAnswer("example.net", 2)));
    EXPECT_EQ(view.Model()->FieldAt(view.currentIndex())->Name, "ip.ttl");
}

}  // namespace
}  // namespace quillon
