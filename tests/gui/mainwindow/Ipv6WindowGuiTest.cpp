// IPv6 in the window: a capture file of both versions listed with RFC 5952 addresses in columns
// that hold them whole, the Packet Information of an IPv6 packet, pcap saved with the link type
// of both versions, and the program's own forms counting the IPv6 packets they leave out.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "core/store/PacketStore.h"
#include "gui/dialogs/TForm4.h"
#include "gui/mainwindow/TextTableModel.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/datagram/Ipv6Fixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::WaitFor;

// Stamp of the first frame; the two later frames take it plus 1 and plus 2, so the records rise in
// time in the order they are written.
constexpr std::int64_t StampUs = 1700000000250000;
// No group of this address is zero, so RFC 5952 leaves nothing to shorten: the listed text is all
// 38 characters, the longest the test expects a cell to show.
constexpr const char* Widest = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";

// Opens one Ethernet capture holding both versions and checks the list, Packet Information and the
// savers against the datagrams it wrote, kept in v4_, udp6_ and icmp6_.
class Ipv6Window : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        // The base SetUp chooses IPv4 alone; without both versions the two IPv6 datagrams would
        // not be kept and every count and row below would change.
        Form->SetIpVersions(IpVersions::V4AndV6);
        // The IPv4 datagram OpenMixedFile writes is addressed to this host address.
        State().HostAddress = {198, 18, 0, 1};
    }
    // A std::string, because the pcap writer and libpcap take narrow paths while Qt calls use dir_
    // directly.
    std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

    // An IPv4 datagram, then a UDP datagram and an echo request after a hop-by-hop header over
    // IPv6, on Ethernet.
    void OpenMixedFile() {
        // Traffic class, flow label and hop limit are set to values Packet Information must show
        // back as "0xB8", "0x12345" and "7".
        test::Fixed wide;
        wide.Source = Widest;
        wide.Destination = "2001:db8::1";
        wide.TrafficClass = 0xB8;
        wide.FlowLabel = 0x12345;
        wide.HopLimit = 7;
        testing::DatagramSpec spec =
            testing::Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 4000, 53);
        // These two payload bytes are the whole IPv4 datagram's data, so the data-only save below
        // comes to exactly 2 bytes.
        spec.Payload = {'h', 'i'};
        v4_ = testing::MakeDatagram(spec);
        udp6_ = test::Datagram6(ProtocolUdp, test::UdpHeader(5353, 53, 6), wide);
        // Next header 0 puts a hop-by-hop extension first, which then names ICMPv6, so Next
        // Headers must list both in that order.
        icmp6_ =
            test::Datagram6(0, test::Join({test::Extension(ProtocolIcmpv6), test::IcmpEcho(8)}));
        // The IPv6 frames carry EtherType 0x86DD and the IPv4 frame the helper's own type, which
        // Packet Information shows as "86DD" and "0800".
        testing::WritePcap(Path("mixed.pcap"), DLT_EN10MB,
                           {{testing::EthernetFrame(v4_), StampUs},
                            {testing::EthernetFrame(udp6_, 0x86DD), StampUs + 1},
                            {testing::EthernetFrame(icmp6_, 0x86DD), StampUs + 2}});
        Form->OpenCaptureFile(dir_.filePath("mixed.pcap"));
        // Reading ends with one message; waiting for both the end of reading and that message
        // keeps the tests from reading Messages too early.
        ASSERT_TRUE(WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 30000));
    }

    // Clearing Messages first lets the wait see only this save's own message; SavePath is what the
    // save dialog handler hands back as the chosen file.
    void Save(QAction* entry, const char* name) {
        SavePath = dir_.filePath(name);
        Messages.clear();
        entry->trigger();
        ASSERT_TRUE(WaitFor([this] { return !Form->SaveRunning() && !Messages.empty(); }, 30000));
    }

    // Display text of a cell in the packet list, by row and column.
    QString Cell(int row, int column) const {
        return testing::Control<QTableView>(*Form, "ListView2")
            ->model()
            ->index(row, column)
            .data()
            .toString();
    }

    QTemporaryDir dir_;
    Bytes v4_, udp6_, icmp6_;
};

TEST_F(Ipv6Window, AFileOfBothVersionsIsListedWithWholeIpv6Addresses) {
    OpenMixedFile();
    EXPECT_EQ(
        Messages[0].Text.toStdString(),
        "mixed.pcap\n3 packets kept of 3 IP datagrams read (2 IPv6); 0 frames skipped (not IP "
        "or empty).");
    ASSERT_EQ(Form->ListedRows(), 3);
    // Column numbers of the packet list: 4 protocol, 5 source, 6 destination.
    const int source = 5, dest = 6, protocol = 4;
    EXPECT_EQ(Cell(0, source), "198.18.0.2");
    EXPECT_EQ(Cell(1, source), Widest);
    EXPECT_EQ(Cell(1, dest), "2001:db8::1");
    EXPECT_EQ(Cell(1, protocol), "UDP");
    EXPECT_EQ(Cell(2, source), "2001:db8::1");
    EXPECT_EQ(Cell(2, protocol), "ICMPv6");
    // The longest address of all, eight groups of four digits, fits its column whole.
    QHeaderView* header = testing::Control<QTableView>(*Form, "ListView2")->horizontalHeader();
    const QFontMetrics metrics(testing::Control<QTableView>(*Form, "ListView2")->font());
    // Eight groups of "ffff" stand for the widest text an IPv6 address can take, so both address
    // columns must be at least that wide.
    for (const int column : {source, dest})
        EXPECT_GE(header->sectionSize(column),
                  metrics.horizontalAdvance("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    // The option is built as the view paints a cell, with its font and metrics, so the delegate's
    // size hint for the widest address can be set against the column width with a pixel to spare.
    QStyleOptionViewItem option;
    option.initFrom(testing::Control<QTableView>(*Form, "ListView2")->viewport());
    option.font = testing::Control<QTableView>(*Form, "ListView2")->font();
    option.fontMetrics = metrics;
    const QModelIndex cell =
        testing::Control<QTableView>(*Form, "ListView2")->model()->index(1, source);
    EXPECT_LE(testing::Control<QTableView>(*Form, "ListView2")
                  ->itemDelegate()
                  ->sizeHint(option, cell)
                  .width(),
              header->sectionSize(source) - 1);
    // With QUILLON_IPV6_SCREENSHOT set to a folder, pictures of the list, the View Options panel
    // and the Filter options dialog go there, for a person to look at.
    if (const QString folder = qEnvironmentVariable("QUILLON_IPV6_SCREENSHOT"); !folder.isEmpty()) {
        // Row 1, the wide IPv6 address, is selected and its detail shown before the pictures are
        // taken; each qWait(200) gives the window time to paint before grab.
        ShowWindow();
        testing::Control<QTableView>(*Form, "ListView2")->selectRow(1);
        Form->ShowPacketDetail();
        QTest::qWait(200);
        Form->grab().save(folder + QStringLiteral("/ipv6-list.png"));
        Form->SpeedButton3Click();
        QTest::qWait(200);
        Form->grab().save(folder + QStringLiteral("/ipv6-view-options.png"));
        TForm4 dialog;
        dialog.show();
        QTest::qWait(200);
        dialog.grab().save(folder + QStringLiteral("/ipv6-filter-options.png"));
    }
}

TEST_F(Ipv6Window, PacketInformationShowsTheIpv6Header) {
    OpenMixedFile();
    // Selects a row, shows its detail and maps each label to its value; a label that comes twice
    // keeps its last value.
    auto rowsOf = [this](int row) {
        testing::Control<QTableView>(*Form, "ListView2")->selectRow(row);
        Form->ShowPacketDetail();
        std::map<std::string, std::string> rows;
        for (int i = 0; i < testing::PacketInfoOf(*Form)->rowCount(); ++i)
            rows[testing::PacketInfoOf(*Form)->Text(i, 0).toStdString()] =
                testing::PacketInfoOf(*Form)->Text(i, 1).toStdString();
        return rows;
    };
    std::map<std::string, std::string> udp = rowsOf(1);
    EXPECT_EQ(udp["Ethernet Type"], "86DD");
    EXPECT_EQ(udp["IP Version"], "6");
    EXPECT_EQ(udp["Source IP"], Widest);
    EXPECT_EQ(udp["Destination IP"], "2001:db8::1");
    EXPECT_EQ(udp["Traffic Class"], "0xB8");
    EXPECT_EQ(udp["Flow Label"], "0x12345");
    EXPECT_EQ(udp["Hop Limit"], "7");
    EXPECT_EQ(udp["Next Headers"], "UDP");
    EXPECT_EQ(udp["Source Port"], "5353");
    // The whole datagram, the 40-byte IPv6 header included, as written by Datagram6.
    EXPECT_EQ(udp["Length"], std::to_string(udp6_.size()));
    std::map<std::string, std::string> icmp = rowsOf(2);
    EXPECT_EQ(icmp["Protocol"], "ICMPv6");
    EXPECT_EQ(icmp["Next Headers"], "Hop-by-Hop Options, ICMPv6");
    // ICMPv6 has no ports, so no Source Port row may be shown at all.
    EXPECT_EQ(icmp.count("Source Port"), 0u);
    // The IPv4 packet keeps its rows as they were.
    std::map<std::string, std::string> v4 = rowsOf(0);
    EXPECT_EQ(v4["Ethernet Type"], "0800");
    EXPECT_EQ(v4.count("Flow Label"), 0u);
}

TEST_F(Ipv6Window, PcapOfBothVersionsIsRawIpAndOwnFormsCountWhatTheyLeaveOut) {
    OpenMixedFile();
    Save(testing::Control<QAction>(*Form, "Pcaptype1"), "both.pcap");
    const testing::FrameBytes file = testing::ReadBytes(Path("both.pcap"));
    ASSERT_GE(file.size(), 24u);
    // The pcap file header is 24 bytes, its last four the link type; reading them low byte first
    // expects a little-endian file.
    EXPECT_EQ(file[20] | file[21] << 8 | file[22] << 16 | file[23] << 24, 101);  // LINKTYPE_RAW
    char error[PCAP_ERRBUF_SIZE];
    // Reading back with libpcap checks that each record is the bare datagram, the Ethernet header
    // left off, in the order read.
    pcap_t* handle = pcap_open_offline(Path("both.pcap").c_str(), error);
    ASSERT_NE(handle, nullptr) << error;
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    std::vector<Bytes> records;
    while (pcap_next_ex(handle, &header, &bytes) == 1)
        records.emplace_back(bytes, bytes + header->caplen);
    pcap_close(handle);
    EXPECT_EQ(records, (std::vector<Bytes>{v4_, udp6_, icmp6_}));
    // Nothing was left out of this form, so no note goes with the message.
    EXPECT_TRUE(Messages.back().Informative.isEmpty());

    Save(testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly1"), "data.pd");
    EXPECT_EQ(Messages.back().Text, "Save finished!");
    EXPECT_EQ(Messages.back().Informative, "IPv6 not written to this form: 2");
    EXPECT_EQ(QFile(dir_.filePath("data.pd")).size(), 2);  // the IPv4 datagram's data only
}

}  // namespace
}  // namespace quillon
