// What each packet says, in the window: the "Protocol Tree" button and panel beside the three of
// before, the field's bytes in Packet Stream, the Info column and Export Packet Details.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "core/dissect/Field.h"
#include "gui/protocoltree/ProtocolTreeModel.h"
#include "gui/protocoltree/ProtocolTreeView.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/core/names/TlsFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/mainwindow/WindowControls.h"

namespace quillon {
namespace {

using testing::Control;

class ProtocolTreeWindow : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The host address is set before anything is recorded, because Record hands it to
        // RecordDatagram with every datagram; the store is reset first so that only the two
        // packets below are in it.
        State().HostAddress = {198, 18, 0, 1};
        ASSERT_TRUE(Form->ResetCaptureStore());
        // A DNS answer and a TLS ClientHello, as real clients send them.
        Record(test::UdpPacket(53, 51234,
                               test::DnsBuilder(0x8180, 0x1a2b)
                                   .Question("example.org")
                                   .A("@12", {192, 0, 2, 7})
                                   .Bytes()));
        Record(test::TcpPacket(51234, 443, 1, 1, 0x018,
                               test::ClientHello({test::SniExtension("example.org")})));
        // After the list update, row 0 is the DNS answer and row 1 is the ClientHello, in the
        // order they were recorded; later tests select them by these row numbers.
        Form->UpdatePacketList(true);
        ASSERT_EQ(Form->ListedRows(), 2);
        // Tree is looked up by its object name once here; Chosen and Choose both go through it and
        // its model.
        Tree = Control<ProtocolTreeView>(*Form, "ProtocolTree");
    }

    // An ASSERT in a helper that returns void returns only from the helper, so SetUp goes on after
    // a failed recording and the row-count assertion is what stops the test.
    void Record(const std::vector<std::uint8_t>& datagram) {
        ASSERT_TRUE(testing::RecordDatagram(State().Store, datagram, State().HostAddress));
    }
    // Selecting a row in the packet list is what gives the tree its packet; the tests below read
    // the tree right after this call.
    void SelectRow(int row) { Control<QTableView>(*Form, "ListView2")->selectRow(row); }
    // Returns an empty string when the current index maps to no field, for instance when nothing
    // is chosen, so comparisons against a field name fail instead of crashing.
    std::string Chosen() const {
        const Field* field = Tree->Model()->FieldAt(Tree->currentIndex());
        return field ? field->Name : std::string();
    }
    // Chooses the field named `name` as a click on it does.
    void Choose(const std::string& name, const QModelIndex& parent = QModelIndex()) {
        // Checks each row at this level and then searches that row's children before moving to the
        // next row; FieldAt must give a field for every index it visits, since its result is
        // dereferenced unchecked.
        for (int row = 0; row < Tree->Model()->rowCount(parent); ++row) {
            const QModelIndex index = Tree->Model()->index(row, 0, parent);
            if (Tree->Model()->FieldAt(index)->Name == name) {
                Tree->setCurrentIndex(index);
                return;
            }
            Choose(name, index);
        }
    }
    bool Marked(int byte) const {
        const HexDumpModel* dump = testing::HexDumpOf(*Form);
        // Byte offsets map to 16 bytes per dump row, with column 0 left out, so byte 8 is row 0
        // column 9 and byte 17 is row 1 column 2; a valid background means the byte is
        // highlighted.
        return dump->data(dump->index(byte / 16, byte % 16 + 1), Qt::BackgroundRole).isValid();
    }

    // Null until SetUp has looked the view up.
    ProtocolTreeView* Tree = nullptr;
};

TEST_F(ProtocolTreeWindow, FourthButtonShowsTheTreeAndTheThreeOthersStayAsTheyWere) {
    // The four buttons are found by object name; their captions are checked before the window is
    // shown, while the visibility checks below need it shown.
    auto* stream = Control<QToolButton>(*Form, "SpeedButton1");
    auto* information = Control<QToolButton>(*Form, "SpeedButton2");
    auto* options = Control<QToolButton>(*Form, "SpeedButton3");
    auto* tree = Control<QToolButton>(*Form, "SpeedButton4");
    EXPECT_EQ(stream->text(), "Packet Stream");
    EXPECT_EQ(information->text(), "Packet Information");
    EXPECT_EQ(options->text(), "View Options");
    EXPECT_EQ(tree->text(), "Protocol Tree");
    ShowWindow();

    // The buttons act as one group: checking the tree unchecks Packet Stream, and the tree panel
    // takes the place of TabControl2.
    tree->click();
    EXPECT_TRUE(tree->isChecked());
    EXPECT_FALSE(stream->isChecked());
    EXPECT_TRUE(Control<QFrame>(*Form, "ProtocolTreePanel")->isVisible());
    EXPECT_FALSE(Control<QFrame>(*Form, "TabControl2")->isVisible());
    information->click();
    EXPECT_TRUE(Control<QFrame>(*Form, "TabControl1")->isVisible());
    EXPECT_FALSE(Control<QFrame>(*Form, "ProtocolTreePanel")->isVisible());

    // View > "Protocol tree" hides the button; its panel gives way to Packet Stream.
    tree->click();
    // Turning the entry off while the tree panel is the one showing hides the button, checks
    // Packet Stream instead, and stores false in the settings.
    Control<QAction>(*Form, "ProtocolTree1")->trigger();
    EXPECT_FALSE(tree->isVisible());
    EXPECT_TRUE(stream->isChecked());
    EXPECT_TRUE(Control<QFrame>(*Form, "TabControl2")->isVisible());
    EXPECT_FALSE(Form->CurrentSettings().View.ProtocolTree);
    Control<QAction>(*Form, "ProtocolTree1")->trigger();
    EXPECT_TRUE(tree->isVisible());
    // Once shown again, the button sits between Packet Information and View Options: its left edge
    // is past the former's right edge, and its right edge is before the latter's left edge.
    EXPECT_GT(tree->x(), information->geometry().right());
    EXPECT_LT(tree->geometry().right(), options->x());
}

TEST_F(ProtocolTreeWindow, FieldAndBytesFollowEachOtherAndTheFieldStaysFromPacketToPacket) {
    ShowWindow();
    SelectRow(0);
    Choose("dns.qry.name");
    ASSERT_EQ(Chosen(), "dns.qry.name");
    const Field* name = Tree->Model()->FieldAt(Tree->currentIndex());
    // The highlighted range runs from Offset to Offset + Length - 1; the byte just past it must
    // stay unmarked.
    EXPECT_TRUE(Marked(static_cast<int>(name->Offset)));
    EXPECT_TRUE(Marked(static_cast<int>(name->Offset + name->Length - 1)));
    EXPECT_FALSE(Marked(static_cast<int>(name->Offset + name->Length)));

    // A click on byte 8 of Packet Stream chooses the TTL.
    Control<QToolButton>(*Form, "SpeedButton1")->click();
    auto* dump = Control<QTableView>(*Form, "ListView1");
    QTest::mouseClick(dump->viewport(), Qt::LeftButton, {},
                      dump->visualRect(dump->model()->index(0, 9)).center());
    EXPECT_EQ(Chosen(), "ip.ttl");

    // The next packet: its TTL chosen, its bytes marked.
    SelectRow(1);
    // The chosen field is kept by name across packets, so the second packet's TTL is chosen; only
    // its one byte, byte 8, is marked.
    EXPECT_EQ(Chosen(), "ip.ttl");
    EXPECT_TRUE(Marked(8));
    EXPECT_FALSE(Marked(9));
}

TEST_F(ProtocolTreeWindow, InfoColumnComesAndGoesThroughTheViewMenu) {
    const PacketListModel* list = testing::PacketListOf(*Form);
    ASSERT_EQ(list->columnCount(), 10);  // the fixture's windows start without it
    // Turning the entry on appends Info as the last column, index 10.
    Control<QAction>(*Form, "InfoColumn1")->trigger();
    ASSERT_EQ(list->columnCount(), 11);
    EXPECT_EQ(list->headerData(10, Qt::Horizontal).toString(), "Info");
    EXPECT_EQ(list->data(list->index(0, 10)).toString(),
              "Standard query response 0x1a2b A example.org A 192.0.2.7");
    EXPECT_EQ(list->data(list->index(1, 10)).toString(), "Client Hello (SNI=example.org)");
    EXPECT_TRUE(Form->CurrentSettings().View.InfoColumn);
    // Its header does not sort.
    Form->ListView2HeaderClick(10);
    EXPECT_EQ(list->SortColumn(), -1);

    Control<QAction>(*Form, "InfoColumn1")->trigger();
    EXPECT_EQ(list->columnCount(), 10);
    EXPECT_FALSE(Form->CurrentSettings().View.InfoColumn);
    // A new window has it, as the settings' default says.
    EXPECT_TRUE(WindowSettings{}.View.InfoColumn);
    // A window made with default settings starts with 11 columns, unlike the fixture's windows,
    // which start with 10.
    TForm1 fresh;
    EXPECT_EQ(testing::PacketListOf(fresh)->columnCount(), 11);
}

TEST_F(ProtocolTreeWindow, ExportPacketDetailsWritesTheListedPacketsAsJson) {
    QTemporaryDir dir;
    // SavePath is the answer the fixture's save dialog gives, so the export goes to the temporary
    // directory.
    SavePath = dir.filePath("details.json");
    Control<QAction>(*Form, "ExportPacketDetails1")->trigger();
    // The export runs while the window keeps working; the test polls SaveRunning for up to 30000
    // ms.
    ASSERT_TRUE(testing::WaitFor([this] { return !Form->SaveRunning(); }, 30000));
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!"}));
    ASSERT_EQ(SaveRequests.size(), 1u);
    EXPECT_EQ(SaveRequests[0].Filter, "JSON packet details|*.json");
    QFile file(SavePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto json = nlohmann::json::parse(file.readAll().toStdString());
    // The file holds one array entry per listed packet, numbered from 1 in list order.
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0].at("number"), 1);
    EXPECT_EQ(json[1].at("number"), 2);
    // The fields are found by searching the dumped text, so the test does not depend on how the
    // fields are nested inside each packet.
    const std::string text = json.dump();
    EXPECT_NE(text.find("\"dns.qry.name\":\"example.org\""), std::string::npos);
    EXPECT_NE(text.find("\"tls.handshake.extensions_server_name\":\"example.org\""),
              std::string::npos);
}

// The README's pictures: QUILLON_PROTOCOL_TREE_SCREENSHOTS=DIR writes them there.
TEST_F(ProtocolTreeWindow, Screenshots) {
    // Without the variable the test is skipped, so normal runs write no files.
    const QString dir = qEnvironmentVariable("QUILLON_PROTOCOL_TREE_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "QUILLON_PROTOCOL_TREE_SCREENSHOTS is not set";
    Control<QAction>(*Form, "InfoColumn1")->trigger();
    Form->resize(1100, 860);
    ShowWindow();
    Control<QSplitter>(*Form, "Splitter1")->setSizes({230, 600});
    Control<QToolButton>(*Form, "SpeedButton4")->click();
    // Each case pairs a row to select, a field to choose in it, and the file the picture is
    // written to.
    for (const auto& [row, field, file] :
         {std::tuple{1, "tls.handshake.extensions_server_name", "protocol-tree-tls.png"},
          std::tuple{0, "dns.a", "protocol-tree-dns.png"}}) {
        SelectRow(row);
        Choose(field);
        ASSERT_EQ(Chosen(), field);
        Tree->expandAll();
        Tree->scrollTo(Tree->currentIndex());
        // The bytes below it scrolled to the field's first highlighted row.
        auto* bytes = Control<QTableView>(*Form, "ProtocolTreeBytes");
        const HexDumpModel* dump = testing::HexDumpOf(*Form);
        // Scans the dump's ASCII column for the first highlighted row and scrolls it to the top;
        // if no row is highlighted, the view is left where it was.
        for (int row = 0; row < dump->rowCount(); ++row) {
            const QModelIndex at = dump->index(row, HexDumpModel::AsciiColumn);
            if (dump->data(at, HexDumpModel::HighlightRole).isValid()) {
                bytes->scrollTo(at, QAbstractItemView::PositionAtTop);
                break;
            }
        }
        // The 200 ms wait lets pending layout and painting finish before the window is grabbed.
        QTest::qWait(200);
        EXPECT_TRUE(Form->grab().save(QDir(dir).filePath(file), "PNG"));
    }
}

}  // namespace
}  // namespace quillon
