// Saving the listed packets through the main window's File > "Select Stream Data" entries.
#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/util/Format.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;
using testing::RecordDatagram;
using testing::WaitFor;

// An unreadable file gives the marker text instead of empty data, so a missing file cannot pass as
// an empty one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Views the byte vector as a QByteArray so that it can be compared directly with file contents.
QByteArray Text(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// A TCP segment of `totalLength` bytes.
std::vector<std::uint8_t> TcpOfLength(std::size_t totalLength, std::uint8_t mark) {
    // MakeDatagram adds 40 header bytes, so the payload is totalLength - 40 bytes of `mark`; for
    // 1500 that is 1460. totalLength must be at least 40.
    auto spec = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 49152, 80);
    spec.Payload.assign(totalLength - 40, mark);
    return MakeDatagram(spec);
}

std::string WorkingDirectory() {
    char buffer[PATH_MAX];
    // Gives the path with a trailing slash, or an empty string if getcwd fails.
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) + "/" : std::string();
}

// Holds the saver's thread before each batch until the test lets it go.
class SaveGate {
  public:
    // Runs on the saver's thread through the batch hook; it sets held_ so that the test thread,
    // polling Held, knows the saver has reached a batch.
    void Hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        // Bounded, so a saver that blocks the window fails the test rather than hanging it.
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    }
    // Read under the same mutex that Hold writes under, because the test thread and the saver's
    // thread both touch held_.
    bool Held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        // released_ never goes back to false, so every later Hold returns at once and the
        // remaining batches run unheld.
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

class Savers : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The temporary directory must exist before SavePath is placed inside it.
        ASSERT_TRUE(dir.isValid());
        State().HostAddress = {198, 18, 0, 1};
        ASSERT_TRUE(Form->ResetCaptureStore());
        SavePath = dir.filePath("saved");
    }

    void TearDown() override {
        // The batch hook is static, and hooks capture test locals such as the gate or the batch
        // counter, so it is cleared before the next test can run a saver.
        SaveProgressDialog::SetBatchHookForTesting({});
        MainWindowTest::TearDown();
    }

    // The timestamp is in microseconds and defaults to 0; only the pcap test gives real ones.
    void Record(const std::vector<std::uint8_t>& datagram, std::int64_t timestampUs = 0) {
        ASSERT_TRUE(
            RecordDatagram(State().Store, datagram, State().HostAddress, 45000.5, timestampUs));
    }

    // Runs the save entry and lets the window run until the save has ended.
    void Save(QAction* entry) {
        entry->trigger();
        // Triggering the entry starts the save and returns at once; the wait of up to 30000 ms
        // lets the window's event loop run until the saver ends.
        ASSERT_TRUE(WaitFor([this] { return !Form->SaveRunning(); }, 30000));
    }

    QTemporaryDir dir;
};

TEST_F(Savers, FullFormOfThreeListedPacketsIsTheirBytesThenSaveFinished) {
    const auto a = TcpOfLength(40, 0xA1);
    const auto b = TcpOfLength(60, 0xB2);
    const auto c = TcpOfLength(1500, 0xC3);
    Record(a);
    Record(b);
    Record(c);
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), 3);

    Save(testing::Control<QAction>(*Form, "BinaryType1"));
    // 40 + 60 + 1500 = 1600 bytes: the three datagrams joined in list order, with nothing between
    // them.
    EXPECT_EQ(ReadAll(SavePath).size(), 1600);
    EXPECT_EQ(ReadAll(SavePath), Text(a) + Text(b) + Text(c));
    ASSERT_EQ(MessageTexts(), QStringList({"Save finished!"}));
    // The closing message is informational, carries the program's caption, and is owned by the
    // main window.
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
    EXPECT_EQ(Messages[0].Caption, "Quillon");
    EXPECT_EQ(Messages[0].Owner, Form.get());
}

TEST_F(Savers, EachFormSetsUpTheSaveDialog) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    struct Case {
        QAction* Entry;
        const char* Title;
        const char* Filter;
        const char* Suffix;
    };
    // The two binary entries share a title, filter and suffix; the ASCII and pcap entries each
    // have their own.
    for (const Case& c : {Case{testing::Control<QAction>(*Form, "BinaryType1"),
                               "Save packet(Binary type)", "Packet data|*.pd", "pd"},
                          Case{testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly1"),
                               "Save packet(Binary type)", "Packet data|*.pd", "pd"},
                          Case{testing::Control<QAction>(*Form, "ASCIItype1"),
                               "Save packet(ASCII type)", "ASCII Packet data|*.txt", "txt"},
                          Case{testing::Control<QAction>(*Form, "Pcaptype1"),
                               "Save packet(pcap type)", "pcap capture file|*.pcap", "pcap"}}) {
        SCOPED_TRACE(c.Entry->objectName().toStdString());
        // Clearing the requests makes index 0 the request of the current entry.
        SaveRequests.clear();
        Save(c.Entry);
        ASSERT_EQ(SaveRequests.size(), 1u);
        EXPECT_EQ(SaveRequests[0].Title, c.Title);
        EXPECT_EQ(SaveRequests[0].Filter, c.Filter);
        EXPECT_EQ(SaveRequests[0].DefaultSuffix, c.Suffix);
        EXPECT_EQ(SaveRequests[0].Owner, Form.get());
    }
}

TEST_F(Savers, AViewOfUdpOnlySavesThoseInListOrderWithTheirOwnNumbers) {
    std::vector<std::vector<std::uint8_t>> udp;
    for (int i = 1; i <= 6; ++i) {
        // For i = 1..6: even i gives UDP (2, 4, 6), i = 5 gives ICMP, and 1 and 3 give TCP; each
        // payload is i copies of the digit i, and the source port is 5000 + i.
        const std::uint8_t protocol =
            i % 2 == 0 ? ProtocolUdp : (i == 5 ? ProtocolIcmp : ProtocolTcp);
        auto spec = Packet(protocol, {198, 18, 0, 2}, {198, 18, 0, 1},
                           static_cast<std::uint16_t>(5000 + i), 53);
        spec.Payload.assign(static_cast<std::size_t>(i), static_cast<std::uint8_t>('0' + i));
        const auto datagram = MakeDatagram(spec);
        Record(datagram);
        if (protocol == ProtocolUdp)
            udp.push_back(datagram);
    }
    // Hiding TCP and ICMP leaves the three UDP packets listed.
    State().ViewSettings.Tcp = false;
    State().ViewSettings.Icmp = false;
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), 3);

    Save(testing::Control<QAction>(*Form, "BinaryType1"));
    EXPECT_EQ(ReadAll(SavePath), Text(udp[0]) + Text(udp[1]) + Text(udp[2]));

    Save(testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly1"));
    // The data-only form writes just the payloads: "22", "4444" and "666666" joined.
    EXPECT_EQ(ReadAll(SavePath), "224444666666");

    Save(testing::Control<QAction>(*Form, "ASCIItype1"));
    const QByteArray dump = ReadAll(SavePath);
    const QByteArray separator(54, '-');
    int at = 0;
    // Each header line carries the packet's store number padded to five digits (00002, 00004,
    // 00006), not its list position; each search starts after the previous find, so the headers
    // must appear in this order.
    for (const char* number : {"00002", "00004", "00006"}) {
        const QByteArray line = "--------- " + QByteArray(number) + " " + separator + "\r\n";
        const int found = dump.indexOf(line, at);
        EXPECT_GE(found, at) << number;
        // On a miss the start point stays put, so one missing header does not throw off the search
        // for the next.
        at = found < 0 ? at : found + 1;
    }
    EXPECT_EQ(dump.count("--------- "), 3);
    // Port 5004 is the source port of the packet with i = 4; no TCP packet may appear in the dump.
    EXPECT_TRUE(dump.contains("[Source port]             5004\r\n"));
    EXPECT_FALSE(dump.contains("[Protocol]                TCP"));
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!", "Save finished!", "Save finished!"}));
}

TEST_F(Savers, DataOnlyOfPacketsWithoutDataIsAnEmptyFile) {
    // Both packets carry no payload, so the data-only form has nothing to write.
    Record(MakeDatagram(Packet(ProtocolTcp)));
    Record(MakeDatagram(Packet(ProtocolUdp)));
    Form->UpdatePacketList(true);
    // A file with content is put at the target first, so the test shows that the save empties an
    // existing file rather than skipping it.
    QFile old(SavePath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older content");
    old.close();

    Save(testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly1"));
    ASSERT_TRUE(QFile::exists(SavePath));
    EXPECT_EQ(QFile(SavePath).size(), 0);
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!"}));
}

TEST_F(Savers, ACancelledDialogWritesAndShowsNothing) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    // An empty SavePath is what a cancelled dialog answers.
    SavePath.clear();
    for (QAction* entry : {testing::Control<QAction>(*Form, "BinaryType1"),
                           testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly1"),
                           testing::Control<QAction>(*Form, "ASCIItype1"),
                           testing::Control<QAction>(*Form, "Pcaptype1")})
        Save(entry);
    // Every entry still asks for a file, but with no answer no message is shown and nothing is
    // created in the directory.
    EXPECT_EQ(SaveRequests.size(), 4u);
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(Savers, NothingListedMeansNoPacketDataAndNoDialog) {
    // Nothing stored at all.
    Save(testing::Control<QAction>(*Form, "BinaryType1"));
    // Stored, but the view filter hides every packet.
    Record(TcpOfLength(40, 0));
    State().ViewSettings.Tcp = false;
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), 0);
    // Both cases refuse before any dialog opens and say why in the informative text; SaveAs1, run
    // while the filter still hides everything, gives the same reason as the ASCII entry.
    Save(testing::Control<QAction>(*Form, "ASCIItype1"));

    Save(testing::Control<QAction>(*Form, "SaveAs1"));

    EXPECT_EQ(MessageTexts(),
              QStringList({"No packet data!", "No packet data!", "No packet data!"}));
    for (const MessageRequest& m : Messages)
        EXPECT_EQ(m.Icon, MessageIcon::Information);
    // The informative text says why.
    ASSERT_EQ(Messages.size(), 3u);
    EXPECT_TRUE(Messages[0].Informative.contains("No packets are in memory"))
        << Messages[0].Informative.toStdString();
    EXPECT_TRUE(Messages[1].Informative.contains("the view filter hides them all"))
        << Messages[1].Informative.toStdString();
    EXPECT_EQ(Messages[2].Informative, Messages[1].Informative);
    EXPECT_TRUE(SaveRequests.empty());
}

TEST_F(Savers, SaveAsOffersPcapFirstOnCtrlSAndWritesTheTypeChosen) {
    const auto a = TcpOfLength(40, 0xA1);
    const auto b = TcpOfLength(60, 0xB2);
    Record(a);
    Record(b);
    Form->UpdatePacketList(true);
    int chosen = 0;
    // This handler records each request and, when the dialog offers a type list, writes `chosen`
    // as the index of the type picked.
    SetSaveDialogHandler([&](const SaveDialogRequest& request) {
        SaveRequests.push_back(request);
        if (request.ChosenFilter != nullptr)
            *request.ChosenFilter = chosen;
        return SavePath;
    });
    ShowWindow();
    // Ctrl+S opens Save As, whose type list starts with pcap; with index 0 chosen, libpcap must be
    // able to open the file.
    QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return !Form->SaveRunning(); }, 30000));
    ASSERT_EQ(SaveRequests.size(), 1u);
    EXPECT_TRUE(SaveRequests[0].Filter.startsWith("pcap capture file|*.pcap|"));
    EXPECT_EQ(SaveRequests[0].DefaultSuffix, "pcap");
    // libpcap writes its error text into this buffer when the file cannot be opened.
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(QFile::encodeName(SavePath).constData(), error);
    ASSERT_NE(file, nullptr) << error;
    pcap_close(file);
    // The second type is the full packet data form, as "Binary type(Add Etherhead)" writes it.
    chosen = 1;
    SavePath = dir.filePath("full");
    Save(testing::Control<QAction>(*Form, "SaveAs1"));
    EXPECT_EQ(ReadAll(SavePath), Text(a) + Text(b));
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!", "Save finished!"}));
}

TEST_F(Savers, AFileThatCannotBeMadeIsADiskWriteErrorThenSaveFinished) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    // Both DiskFlush settings must report the failure the same way.
    for (const bool diskFlush : {true, false}) {
        State().DiskFlush = diskFlush;
        Messages.clear();
        // The folder does not exist, so creating the file fails with ENOENT; the error is shown
        // first and "Save finished!" still follows.
        SavePath = dir.filePath("no-such-dir/saved.pd");
        Save(testing::Control<QAction>(*Form, "BinaryType1"));
        EXPECT_EQ(MessageTexts(), QStringList({"Disk write error.", "Save finished!"}));
        EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
        // What failed and why, beside the short text.
        EXPECT_TRUE(Messages[0].Informative.contains(SavePath))
            << Messages[0].Informative.toStdString();
        EXPECT_TRUE(Messages[0].Informative.contains(std::strerror(ENOENT)));
    }
}

TEST_F(Savers, AFileThatCannotBeReplacedIsADiskWriteErrorAlone) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    // The target name is an existing directory with something inside it; the save reports only the
    // error, with no "Save finished!", and the directory and its content survive.
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken.pd/inside"));
    SavePath = dir.filePath("taken.pd");
    Save(testing::Control<QAction>(*Form, "BinaryType1"));
    EXPECT_EQ(MessageTexts(), QStringList({"Disk write error."}));
    EXPECT_TRUE(QDir(dir.filePath("taken.pd/inside")).exists());
}

// Where the working directory once went back to the program's after the dialog: the next dialog
// starts there, a relative path lands where the dialogs start, and the process's own working
// directory, which the save's thread shares, is never changed.
TEST_F(Savers, AfterTheDialogTheDialogsStartInTheProgramsFolderAndTheWorkingDirectoryStays) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    const std::string started = WorkingDirectory();
    for (QAction* entry : {testing::Control<QAction>(*Form, "BinaryType1"),
                           testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly1"),
                           testing::Control<QAction>(*Form, "ASCIItype1"),
                           testing::Control<QAction>(*Form, "Pcaptype1")}) {
        // The dialog folder is moved away before each entry, so the check after the save shows
        // that the entry itself set it back to the program's folder.
        SetDialogFolder(dir.path());
        SavePath = QString();  // even a cancelled dialog
        Save(entry);
        EXPECT_EQ(DialogFolder().toStdString(), ProgramDir()) << entry->objectName().toStdString();
        EXPECT_EQ(WorkingDirectory(), started) << entry->objectName().toStdString();
    }

    SetDialogFolder(dir.path());
    // A relative answer is resolved against the folder the dialog started in, not the working
    // directory; 40 bytes is the single TcpOfLength(40) packet.
    SavePath = QStringLiteral("relative.pd");
    Save(testing::Control<QAction>(*Form, "BinaryType1"));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("relative.pd"))).size(), 40);
    EXPECT_EQ(DialogFolder().toStdString(), ProgramDir());
    EXPECT_EQ(WorkingDirectory(), started);
}

TEST_F(Savers, ALongSaveLeavesTheWindowRunningAndCancelKeepsWholePackets) {
    // The hook holds the saver at its first batch; a 5 ms timer counts ticks, and three more ticks
    // after the hold show that the event loop runs while the saver waits.
    constexpr int Count = 3000;  // about four batches of 1500-byte datagrams
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int i = 0; i < Count; ++i) {
        datagrams.push_back(TcpOfLength(1500, static_cast<std::uint8_t>(i)));
        Record(datagrams.back());
    }
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), Count);
    ShowWindow();
    SaveGate gate;
    SaveProgressDialog::SetBatchHookForTesting([&gate] { gate.Hold(); });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);

    testing::Control<QAction>(*Form, "BinaryType1")->trigger();
    // The saver is held before its first batch, and the window's own timers still run.
    ASSERT_TRUE(Form->SaveRunning());
    ASSERT_TRUE(WaitFor([&gate] { return gate.Held(); }, 10000));
    const int ticksAtHold = ticks;
    ASSERT_TRUE(WaitFor([&] { return ticks >= ticksAtHold + 3; }, 10000));
    // Meanwhile no capture may reset the store, and no second save starts.
    EXPECT_FALSE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());
    EXPECT_FALSE(testing::Control<QAction>(*Form, "BinaryType1")->isEnabled());
    EXPECT_FALSE(testing::Control<QAction>(*Form, "Pcaptype1")->isEnabled());
    // The capture button refuses while the save runs, with a message telling the user to wait.
    Form->Button1Click();
    EXPECT_FALSE(Form->Capturing());
    EXPECT_EQ(MessageTexts(), QStringList({"Packets are being saved. Start the capture when the "
                                           "save has ended."}));
    // Cleared so that the final check sees only the cancellation message.
    Messages.clear();

    auto* progress = Form->findChild<SaveProgressDialog*>(QStringLiteral("SaveProgress"));
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitFor([progress] { return progress->isVisible(); }, 10000));
    auto* cancel = progress->findChild<QPushButton*>(QStringLiteral("SaveCancelButton"));
    ASSERT_NE(cancel, nullptr);
    // Cancel is clicked before the gate opens, so the saver sees the request once it leaves its
    // held batch.
    QTest::mouseClick(cancel, Qt::LeftButton);
    gate.Release();
    ASSERT_TRUE(WaitFor([this] { return !Form->SaveRunning(); }, 30000));

    const QByteArray saved = ReadAll(SavePath);
    ASSERT_GT(saved.size(), 0);
    // A whole number of 1500-byte datagrams, fewer than all 3000, and exactly the first `kept` of
    // them in list order: no packet is cut short.
    ASSERT_EQ(saved.size() % 1500, 0);
    const int kept = static_cast<int>(saved.size() / 1500);
    EXPECT_LT(kept, Count);
    QByteArray expected;
    for (int i = 0; i < kept; ++i)
        expected += Text(datagrams[static_cast<std::size_t>(i)]);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(MessageTexts(), QStringList({QStringLiteral("Save cancelled. The file holds %1 of "
                                                          "the 3000 packets, each of them whole.")
                                               .arg(kept)}));
    // Once the save ends, capture and the save entries are enabled again.
    EXPECT_TRUE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());
    EXPECT_TRUE(testing::Control<QAction>(*Form, "BinaryType1")->isEnabled());
}

TEST_F(Savers, ClosingTheWindowDuringASaveEndsItWithWholePackets) {
    constexpr int Count = 3000;
    for (int i = 0; i < Count; ++i)
        Record(TcpOfLength(1500, static_cast<std::uint8_t>(i)));
    Form->UpdatePacketList(true);
    // Atomic because the hook runs on the saver's thread while the test thread polls the count;
    // each batch sleeps 200 ms, so the save is still running when the window is destroyed.
    std::atomic<int> batches{0};
    SaveProgressDialog::SetBatchHookForTesting([&batches] {
        ++batches;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    testing::Control<QAction>(*Form, "BinaryType1")->trigger();
    ASSERT_TRUE(WaitFor([&batches] { return batches > 0; }, 10000));
    Form.reset();  // joins the saver before the store goes

    const QByteArray saved = ReadAll(SavePath);
    // Closing the window mid-save leaves only whole packets, fewer than all of them, and shows no
    // message.
    EXPECT_EQ(saved.size() % 1500, 0);
    EXPECT_LT(saved.size(), Count * 1500);
    EXPECT_TRUE(Messages.empty());
    // The fixture's TearDown expects a window to exist.
    Form = std::make_unique<TForm1>();  // for the fixture's end
}

TEST_F(Savers, PcapEntrySavesTheListedPacketsWithTheirTimes) {
    const auto a = TcpOfLength(40, 0xA1);
    const auto b = TcpOfLength(60, 0xB2);
    // The timestamps split into seconds and microseconds: 1700000000123456 gives 1700000000 s and
    // 123456 µs; 1700000001000001 gives 1700000001 s and 1 µs.
    Record(a, 1700000000123456);
    Record(MakeDatagram(Packet(ProtocolUdp)));
    Record(b, 1700000001000001);
    // The UDP packet recorded between the two is hidden by the view, so only the two TCP datagrams
    // are saved.
    State().ViewSettings.Udp = false;
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), 2);

    Save(testing::Control<QAction>(*Form, "Pcaptype1"));
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!"}));
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(QFile::encodeName(SavePath).constData(), error);
    ASSERT_NE(file, nullptr) << error;
    // The link type is raw IPv4, so each record holds the bare datagram, and its captured and
    // original lengths both equal the datagram's size.
    EXPECT_EQ(pcap_datalink(file), DLT_IPV4);
    struct Expected {
        std::vector<std::uint8_t> Bytes;
        long Seconds;
        long Micros;
    };
    for (const Expected& e : {Expected{a, 1700000000, 123456}, Expected{b, 1700000001, 1}}) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        ASSERT_EQ(pcap_next_ex(file, &header, &data), 1);
        EXPECT_EQ(header->ts.tv_sec, e.Seconds);
        EXPECT_EQ(header->ts.tv_usec, e.Micros);
        ASSERT_EQ(header->caplen, e.Bytes.size());
        EXPECT_EQ(header->len, e.Bytes.size());
        EXPECT_TRUE(std::equal(e.Bytes.begin(), e.Bytes.end(), data));
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // After the two records, libpcap reports the end of the file with PCAP_ERROR_BREAK.
    EXPECT_EQ(pcap_next_ex(file, &header, &data), PCAP_ERROR_BREAK);
    pcap_close(file);
}

TEST_F(Savers, AnyHiddenSaveStreamOptionLeavesAllThreeChecked) {
    QAction* items[] = {testing::Control<QAction>(*Form, "Itisntsavedinthefile1"),
                        testing::Control<QAction>(*Form, "Capturestoptosavepacketstream1"),
                        testing::Control<QAction>(*Form, "Capturestoptosavepacketstream2")};
    // For each of the three options, all are cleared, that one is triggered, and all three must
    // end up checked.
    for (QAction* clicked : items) {
        SCOPED_TRACE(clicked->objectName().toStdString());
        for (QAction* item : items)
            item->setChecked(false);
        clicked->trigger();
        for (QAction* item : items)
            EXPECT_TRUE(item->isChecked()) << item->objectName().toStdString();
    }
}

}  // namespace
}  // namespace quillon
