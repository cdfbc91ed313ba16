// Which program and which host in the main window and the Statistics window: the View menu and
// its switches kept in quillon.ini, names beside the addresses in the packet list, Packet
// Information and the Statistics tables, the Process column of a capture without programs, and a
// window that keeps answering while a thousand reverse look-ups wait on a resolver that never
// answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "core/names/ReverseLookup.h"
#include "core/stats/TrafficStats.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/statistics/StatisticsWindow.h"
#include "gui/statistics/StatsTables.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;
using testing::WaitFor;

constexpr Ipv4Octets Host{198, 18, 0, 1};
constexpr Ipv4Octets Resolver{198, 18, 0, 53};
constexpr Ipv4Octets Cdn{198, 18, 5, 5};
constexpr Ipv4Octets WebServer{198, 18, 7, 7};

QStringList Captions(const QAbstractItemModel* model) {
    QStringList captions;
    for (int column = 0; column < model->columnCount(); ++column)
        captions << model->headerData(column, Qt::Horizontal).toString();
    return captions;
}

class ProgramsAndNamesTest : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Form->LoadQuillonSettings(Dir.path());
        State().HostAddress = Host;
        ASSERT_TRUE(State().Store.ResetCaptureStore(1));
        Stats = State().Session.Statistics();
        ASSERT_NE(Stats, nullptr);
    }

    // A capture from `source` begins, its conversation thread's steps driven by the test.
    void Begin(ProgramsAndNames::Source source) {
        Form->ProgramsNames().PrepareCapture(Stats, source);
        Stats->Begin(TrafficStats::Pace::Live, false);
    }

    // Records one datagram into the store and the statistics, as the worker does.
    void Capture(const testing::DatagramSpec& spec) {
        const std::vector<std::uint8_t> bytes = MakeDatagram(spec);
        const ByteView view(bytes.data(), bytes.size());
        const IpHeader header = DecodeIpHeader(view, Host);
        PortPair ports;
        if (header.Protocol != ProtocolIcmp)
            ports = DecodePorts(view, header.HeaderLength);
        ASSERT_TRUE(testing::RecordDatagram(State().Store, bytes, Host));
        Stats->Record(header, ports, 1'700'000'000'000'000 + State().Store.PacketCount(), view);
        Stats->Flush();
    }

    // Packets 1 to 3: a DNS answer naming 198.18.5.5 lookup.example, a packet to it, an HTTP
    // request to web.example.
    void CaptureNamedTraffic() {
        auto answer = Packet(ProtocolUdp, Resolver, Host, 53, 40000);
        answer.Payload =
            test::DnsBuilder().Question("lookup.example").A("lookup.example", Cdn).Bytes();
        Capture(answer);
        Capture(Packet(ProtocolTcp, Host, Cdn, 40001, 443));
        auto request = Packet(ProtocolTcp, Host, WebServer, 40002, 80);
        request.Payload = testing::Bytes("GET / HTTP/1.1\r\nHost: web.example\r\n\r\n");
        Capture(request);
        Stats->Drain();
        Form->CatchUpWithCapture();
        ASSERT_EQ(Form->ListedRows(), 3);
    }

    QString ListCell(int row, int column, int role = Qt::DisplayRole) const {
        return testing::PacketListOf(*Form)
            ->data(testing::PacketListOf(*Form)->index(row, column), role)
            .toString();
    }

    StatisticsWindow* ShowStatistics() {
        StatisticsWindow* window = StatisticsWindow::ShowFor(*Form);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        window->UpdateStatistics();
        EXPECT_TRUE(WaitFor([window] { return !window->ConversationsPending(); }, 10000));
        return window;
    }

    QTemporaryDir Dir;
    TrafficStats* Stats = nullptr;
};

TEST_F(ProgramsAndNamesTest, TheViewMenuFollowsOptionsAndItsSwitchesAreKeptInQuillonIni) {
    QStringList menus;
    for (QAction* action : Form->menuBar()->actions())
        menus << action->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Options", "&View", "&Statistics", "&Connections",
                                  "&About", "Fo&nt"}));
    QStringList entries;
    for (QAction* action : testing::Control<QMenu>(*Form, "View1")->actions())
        if (!action->isSeparator())
            entries << action->text() + (action->isChecked() ? " [on]" : "");
    EXPECT_EQ(entries, QStringList({"&Process column", "Host &names from the capture [on]",
                                    "&Reverse look-ups (send DNS queries of their own)",
                                    "&Source name column", "&Dest name column", "&Characters",
                                    "&Info column", "Protocol &tree [on]"}));
    EXPECT_TRUE(testing::Control<QAction>(*Form, "ProcessColumn1")
                    ->toolTip()
                    .contains("Very short connections can be missed"));

    // The list's columns follow the switches, the Process column at the right end.
    testing::Control<QAction>(*Form, "ProcessColumn1")->trigger();
    testing::Control<QAction>(*Form, "DestNameColumn1")->trigger();
    EXPECT_EQ(Captions(testing::PacketListOf(*Form)).mid(9),
              QStringList({"Length", "Dest name", "Process"}));
    EXPECT_EQ(
        testing::PacketListOf(*Form)->headerData(11, Qt::Horizontal, Qt::ToolTipRole).toString(),
        ProcessColumnToolTip);
    testing::Control<QAction>(*Form, "NamesFromCapture1")->trigger();
    Form->SaveQuillonSettings(Dir.path());
    const QSettings saved(Dir.filePath("quillon.ini"), QSettings::IniFormat);
    EXPECT_TRUE(saved.value(ProcessColumnKey).toBool());
    EXPECT_FALSE(saved.value(NamesFromCaptureKey).toBool());
    EXPECT_TRUE(saved.value(DestNameColumnKey).toBool());
    EXPECT_FALSE(saved.value(ReverseLookupsKey).toBool());

    // Back at the defaults, then loaded as they were saved.
    Form->ProgramsNames().SetSwitches({}, Stats);
    EXPECT_EQ(testing::PacketListOf(*Form)->columnCount(), PacketColumnCount);
    EXPECT_FALSE(testing::Control<QAction>(*Form, "ProcessColumn1")->isChecked());
    Form->LoadQuillonSettings(Dir.path());
    EXPECT_TRUE(testing::Control<QAction>(*Form, "ProcessColumn1")->isChecked());
    EXPECT_FALSE(testing::Control<QAction>(*Form, "NamesFromCapture1")->isChecked());
    EXPECT_TRUE(testing::Control<QAction>(*Form, "DestNameColumn1")->isChecked());
    EXPECT_EQ(testing::PacketListOf(*Form)->columnCount(), PacketColumnCount + 2);
}

TEST_F(ProgramsAndNamesTest, NamesShowBesideTheAddressesInTheListTheDetailsAndTheStatistics) {
    Begin(ProgramsAndNames::Source::Adapter);
    CaptureNamedTraffic();
    const int dest = static_cast<int>(PacketColumn::DestIp);
    EXPECT_EQ(ListCell(1, dest), "198.18.5.5");  // the address stays
    EXPECT_EQ(ListCell(1, dest, Qt::ToolTipRole), "lookup.example (DNS)");
    EXPECT_EQ(ListCell(2, dest, Qt::ToolTipRole), "web.example (HTTP)");
    EXPECT_EQ(ListCell(1, static_cast<int>(PacketColumn::SourceIp), Qt::ToolTipRole), "");
    testing::Control<QAction>(*Form, "SourceNameColumn1")->trigger();
    testing::Control<QAction>(*Form, "DestNameColumn1")->trigger();
    EXPECT_EQ(ListCell(1, PacketColumnCount), "");
    EXPECT_EQ(ListCell(1, PacketColumnCount + 1), "lookup.example");

    testing::Control<QTableView>(*Form, "ListView2")->selectRow(2);
    Form->SpeedButton2Click();
    const TextTableModel* info = testing::PacketInfoOf(*Form);
    ASSERT_EQ(info->rowCount(), 10);  // the nine rows of a TCP packet, and the name
    EXPECT_EQ(info->Text(9, 0), "Destination name");
    EXPECT_EQ(info->Text(9, 1), "web.example (HTTP)");

    StatisticsWindow* window = ShowStatistics();
    const ConversationModel* conversations = window->Conversations;
    EXPECT_EQ(Captions(conversations).mid(12), QStringList({"Name A", "Name B"}));
    int named = -1;
    for (int row = 0; row < conversations->rowCount(); ++row)
        if (conversations->CellText(row, ConversationColumn::NameB, CountStyle::Plain) ==
            "lookup.example")
            named = row;
    ASSERT_GE(named, 0);
    EXPECT_EQ(conversations
                  ->data(conversations->index(named, static_cast<int>(ConversationColumn::NameB)),
                         Qt::ToolTipRole)
                  .toString(),
              "Learned from DNS");

    // The hosts are gathered once their table shows; it exports as it shows.
    window->Tables->setCurrentWidget(window->HostView);
    window->HostView->sortByColumn(static_cast<int>(HostColumn::Name), Qt::AscendingOrder);
    ASSERT_TRUE(WaitFor([window] { return !window->ConversationsPending(); }, 10000));
    const HostModel* hosts = window->Hosts;
    QStringList names;
    for (int row = 0; row < hosts->rowCount(); ++row)
        names << hosts->data(hosts->index(row, 0)).toString();
    EXPECT_EQ(names.mid(0, 2), QStringList({"lookup.example", "web.example"}));
    // With QUILLON_NAMES_SCREENSHOT set to a folder, pictures of both windows go there.
    if (const QString folder = qEnvironmentVariable("QUILLON_NAMES_SCREENSHOT");
        !folder.isEmpty()) {
        ShowWindow();
        QTest::qWait(200);
        Form->grab().save(folder + QStringLiteral("/names-list.png"));
        window->grab().save(folder + QStringLiteral("/names-hosts.png"));
    }
    SavePath = Dir.filePath("hosts.csv");
    window->ExportCsvButton->click();
    QFile csv(SavePath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readLine().startsWith("Name,Source,Addresses,Packets to"));
}

TEST_F(ProgramsAndNamesTest, ACaptureWithoutProgramsShowsADashAndTheSwitchShowsAndHidesThem) {
    testing::Control<QAction>(*Form, "ProcessColumn1")->trigger();
    Begin(ProgramsAndNames::Source::File);
    EXPECT_EQ(Stats->Owners(), nullptr);  // no engine for a file's sockets
    CaptureNamedTraffic();
    EXPECT_EQ(ListCell(1, PacketColumnCount), "\u2014");
    testing::Control<QTableView>(*Form, "ListView2")->selectRow(1);
    EXPECT_EQ(testing::PacketInfoOf(*Form)->Text(testing::PacketInfoOf(*Form)->rowCount() - 1, 0),
              "Process");
    EXPECT_EQ(testing::PacketInfoOf(*Form)->Text(testing::PacketInfoOf(*Form)->rowCount() - 1, 1),
              "\u2014");

    StatisticsWindow* window = ShowStatistics();
    EXPECT_EQ(Captions(window->Conversations).last(), "Process");
    EXPECT_EQ(window->Conversations->CellText(0, ConversationColumn::Process, CountStyle::Plain),
              "\u2014");
    EXPECT_TRUE(window->Tables->isTabVisible(window->Tables->indexOf(window->ProgramView)));

    testing::Control<QAction>(*Form, "ProcessColumn1")->trigger();  // off
    EXPECT_EQ(window->Conversations->columnCount(), ConversationColumnsWithoutProcess);
    EXPECT_FALSE(window->Tables->isTabVisible(window->Tables->indexOf(window->ProgramView)));
    EXPECT_EQ(testing::PacketListOf(*Form)->columnCount(), PacketColumnCount);
}

// A UDP socket on loopback that takes queries and never answers.
class SilentResolver {
  public:
    SilentResolver() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no resolver socket";
        port_ = ntohs(address.sin_port);
    }
    ~SilentResolver() { close(fd_); }
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // Queries that reached it (and are dropped now).
    int Queries() const {
        int count = 0;
        char buffer[512];
        while (recv(fd_, buffer, sizeof buffer, 0) >= 0)
            ++count;
        return count;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(ProgramsAndNamesTest, TheWindowKeepsAnsweringWhileAThousandLookUpsWaitOnASilentResolver) {
    SilentResolver resolver;
    {
        QSettings settings(Dir.filePath("quillon.ini"), QSettings::IniFormat);
        settings.setValue(ReverseLookupsKey, true);
        settings.setValue(SourceNameColumnKey, true);
        settings.setValue(ReverseLookupServersKey, resolver.Server());
    }
    Form->LoadQuillonSettings(Dir.path());
    // Another machine's stream of 1,000 datagrams, each from an address of its own.
    std::vector<testing::FileFrame> frames;
    for (int i = 0; i < 1000; ++i) {
        const testing::DatagramSpec spec = Packet(
            ProtocolUdp,
            {198, 18, static_cast<std::uint8_t>(10 + i / 250), static_cast<std::uint8_t>(i % 250)},
            Host, 5000, 9);
        frames.push_back({MakeDatagram(spec), 1'700'000'000'000'000 + i});
    }
    const std::string path = Dir.filePath("thousand.pcap").toStdString();
    testing::WritePcap(path, DLT_RAW, frames);
    Form->StartCommandCapture({"cat", path});
    ASSERT_TRUE(WaitFor([this] { return !Form->Capturing(); }, 30000));
    ASSERT_EQ(State().Store.PacketCount(), 1000);
    const std::shared_ptr<ReverseLookup> lookups = Form->ProgramsNames().Lookups();
    ASSERT_NE(lookups, nullptr);
    ASSERT_TRUE(WaitFor([&] { return lookups->Counts().Requested >= 1001; }, 10000));

    // Every 10 ms a tick; the longest wait between two, while the list and the Statistics
    // window read names and repaint.
    ShowWindow();
    StatisticsWindow* window = StatisticsWindow::ShowFor(*Form);
    // Both windows drawn once before the clock starts: a first show is slow of itself.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++ticks;
        // Something to draw on every tick: the list moves, its names are read anew.
        QScrollBar* bar = testing::Control<QTableView>(*Form, "ListView2")->verticalScrollBar();
        bar->setValue((bar->value() + 7) % (bar->maximum() + 1));
    });
    const ReverseLookupCounts before = lookups->Counts();
    timer.start(10);
    QTest::qWait(2000);
    timer.stop();
    const ReverseLookupCounts after = lookups->Counts();
    std::printf(
        "with %zu look-ups waiting (%zu queued, %zu out), the window's thread answered "
        "%d ticks of 10 ms; longest wait between two: %lld ms\n",
        before.Queued + before.InFlight, before.Queued, before.InFlight, ticks,
        static_cast<long long>(longest));
    EXPECT_GE(before.Queued + before.InFlight, 1000u);
    EXPECT_GE(after.Queued + after.InFlight, 900u);  // still waiting at the end
    EXPECT_GT(resolver.Queries(), 0);                // they went to the test's resolver only
    // A window that waited for a name would stand still for the resolver's time-out (2 s).
    EXPECT_LT(longest, 1000);
    window->hide();

    // A capture file's names come from the file alone: no look-ups for it.
    Form->ProgramsNames().PrepareCapture(Stats, ProgramsAndNames::Source::File);
    EXPECT_EQ(Stats->Reverse(), nullptr);
}

}  // namespace
}  // namespace quillon
