// Capture files and command streams as the window loads them, the pcap capture mode, and the
// settings of Quillon's own that keep its choices. Nothing here needs the right to capture.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <future>

#include "core/files/CaptureFileWriter.h"
#include "gui/dialogs/CommandDialog.h"
#include "gui/dialogs/OpenCaptureDialog.h"
#include "gui/dialogs/SaveProgressDialog.h"
#include "gui/dialogs/TForm4.h"
#include "gui/program/OptionsForms.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::FileFrame;
using testing::WaitFor;

constexpr std::int64_t StampUs = 1700000000250000;

std::vector<std::uint8_t> Udp(std::uint16_t port, std::size_t payload = 10) {
    testing::DatagramSpec spec =
        testing::Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, port, 53);
    spec.Payload.assign(payload, 0x33);
    return testing::MakeDatagram(spec);
}

class CaptureSources : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        // The base class is set up first; then quillon.ini is read from this test's own temporary
        // folder, so no test reads or writes the settings of another.
        MainWindowTest::SetUp();
        Form->LoadQuillonSettings(dir_.path());
        // The dialogs are replaced by handlers that read the fixture's fields: each test sets
        // OpenPaths or Command before it triggers the action, and the command handler records the
        // recent list it was offered in RecentOffered.
        SetOpenCaptureDialogHandler([this] { return OpenPaths; });
        SetCommandDialogHandler([this](const QStringList& recent, bool) {
            RecentOffered = recent;
            return Command;
        });
    }
    void TearDown() override {
        // Both handlers are cleared after the base tear-down, so no later test meets a handler
        // that captures this fixture's pointer.
        MainWindowTest::TearDown();
        SetOpenCaptureDialogHandler({});
        SetCommandDialogHandler({});
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    std::string StdPath(const QString& name) const { return Path(name).toStdString(); }
    // Three UDP datagrams and an ARP frame on Ethernet.
    void WriteSmallFile(const QString& name) const {
        // The non-IPv4 frame in second place makes the counts differ: four frames read, one
        // skipped, three kept. The kept stamps also run StampUs, StampUs + 2, StampUs + 3, so a
        // missing or reordered packet shows in them.
        testing::WritePcap(StdPath(name), DLT_EN10MB,
                           {{testing::EthernetFrame(Udp(1)), StampUs},
                            {testing::EthernetFrame({0, 1, 8, 0}, 0x0806), StampUs + 1},
                            {testing::EthernetFrame(Udp(2)), StampUs + 2},
                            {testing::EthernetFrame(Udp(3)), StampUs + 3}});
    }
    bool WaitForEnd() {
        // Both conditions are needed because a load ends with its summary message. Waiting on
        // Capturing alone could return before that message is there. The wait returns false after
        // 30 s.
        return WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 30000);
    }

    QTemporaryDir dir_;
    QStringList OpenPaths;  // what the open dialog gives
    std::optional<CommandChoice> Command;
    QStringList RecentOffered;
};

TEST_F(CaptureSources, OpeningAFileFillsTheListWithItsTimesAndTellsWhatWasSkipped) {
    WriteSmallFile("small.pcap");
    OpenPaths = {Path("small.pcap")};
    // This is the datagrams' destination, so each kept packet is recorded as coming in.
    State().HostAddress = {198, 18, 0, 1};
    testing::Control<QAction>(*Form, "OpenCaptureFile1")->trigger();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Form->ListedRows(), 3);
    EXPECT_EQ(State().Store.PacketCount(), 3);
    // The first and last kept packets carry the first and fourth frame's stamps; the skipped
    // frame's StampUs + 1 never reaches the store.
    EXPECT_EQ(State().Store.Record(1).TimestampUs, StampUs);
    EXPECT_EQ(State().Store.Record(3).TimestampUs, StampUs + 3);
    EXPECT_EQ(State().Store.Record(1).Direction, 0);  // to the host address: In
    EXPECT_TRUE(Form->windowTitle().endsWith(" - small.pcap")) << Form->windowTitle().toStdString();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text,
              "small.pcap\n3 packets kept of 3 IPv4 datagrams read; 1 frames skipped (not IPv4 "
              "or empty).");
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
    EXPECT_EQ(testing::Control<QProgressBar>(*Form, "ProgressBar1")->value(), 0)
        << "the bar rests once the file is read";
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 3");
    EXPECT_TRUE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());
}

TEST_F(CaptureSources, FilesChosenTogetherLoadAsOneCaptureInStampOrderAndAreEachNamed) {
    // The stamps interleave across the two files: a.pcap holds ports 1 and 3, b.pcap holds port 2
    // on raw IPv4. Only a merge by stamp puts the ports in the order 1, 2, 3 that the loop below
    // checks.
    testing::WritePcap(
        StdPath("a.pcap"), DLT_EN10MB,
        {{testing::EthernetFrame(Udp(1)), StampUs}, {testing::EthernetFrame(Udp(3)), StampUs + 3}});
    testing::WritePcap(StdPath("b.pcap"), DLT_RAW, {{Udp(2), StampUs + 2}});
    OpenPaths = {Path("a.pcap"), Path("b.pcap")};
    testing::Control<QAction>(*Form, "OpenCaptureFile1")->trigger();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(State().Store.PacketCount(), 3);
    for (std::int32_t k = 1; k <= 3; ++k)
        EXPECT_EQ(State().Store.Record(k).SourcePort, k);
    EXPECT_EQ(State().Store.Record(2).TimestampUs, StampUs + 2);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text,
              "a.pcap\nb.pcap\n3 packets kept of 3 IPv4 datagrams read; 0 frames skipped (not "
              "IPv4 or empty).");
    // The title names only the first file and counts the rest.
    EXPECT_TRUE(Form->windowTitle().endsWith(" - a.pcap + 1 more"))
        << Form->windowTitle().toStdString();
    EXPECT_EQ(testing::Control<QProgressBar>(*Form, "ProgressBar1")->value(), 0);

    // A second start hands over its files: the capture files among them, as one capture.
    QFile notes(Path("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("no capture\n");
    notes.close();
    Messages.clear();
    // The text file is dropped. The message lists the capture files in the order given, b before
    // a, while the packets still come in stamp order, as SourcePort 1 at record 1 shows.
    Form->OpenGivenCaptureFiles({Path("b.pcap"), Path("notes.txt"), Path("a.pcap")});
    ASSERT_TRUE(WaitFor([this] { return !Form->Capturing() && Messages.size() == 1; }, 30000));
    EXPECT_TRUE(Messages[0].Text.startsWith("b.pcap\na.pcap\n3 packets kept"))
        << Messages[0].Text.toStdString();
    EXPECT_EQ(State().Store.Record(1).SourcePort, 1);
}

TEST_F(CaptureSources, ADamagedFileKeepsWhatWasReadAndSaysWhereReadingStopped) {
    WriteSmallFile("cut.pcap");
    QFile file(Path("cut.pcap"));
    // Cutting 3 bytes damages only the fourth frame. Reading stops after frame 3, and of the three
    // whole frames the second is the skipped frame, so 2 rows stay.
    ASSERT_TRUE(file.resize(file.size() - 3));
    Form->OpenCaptureFile(Path("cut.pcap"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Form->ListedRows(), 2);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains("Reading stopped after frame 3: truncated dump file"))
        << Messages[0].Text.toStdString();
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
}

TEST_F(CaptureSources, AFileOfOtherProtocolsSaysWhichWereLeftOutAndHowMany) {
    std::vector<FileFrame> frames;
    // Protocols 47, 50, 47 are none of TCP, UDP or ICMP. All three are read but none kept, and the
    // message counts them by protocol: 2 and 1.
    for (const std::uint8_t protocol : {47, 50, 47})
        frames.push_back({testing::MakeDatagram(testing::Packet(protocol)), StampUs});
    testing::WritePcap(StdPath("tunnels.pcap"), DLT_RAW, frames);
    Form->OpenCaptureFile(Path("tunnels.pcap"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(MessageTexts(),
              QStringList({"tunnels.pcap\n0 packets kept of 3 IPv4 datagrams read; 0 frames "
                           "skipped (not IPv4 or empty).\n3 datagrams left out as neither TCP, "
                           "UDP nor ICMP: 2 GRE (protocol 47), 1 ESP (protocol 50)."}));
    // The next file counts afresh, and one of only the three says nothing more.
    Messages.clear();
    WriteSmallFile("small.pcap");
    Form->OpenCaptureFile(Path("small.pcap"));
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_FALSE(Messages[0].Text.contains("left out")) << Messages[0].Text.toStdString();
}

TEST_F(CaptureSources, PacketsNoSaveHasWrittenAreReplacedOnlyWhenTheUserAgrees) {
    WriteSmallFile("small.pcap");
    testing::WritePcap(StdPath("one.pcap"), DLT_RAW, {{Udp(9), StampUs}});
    // The question is on when quillon.ini has no entry, since SetUp read an empty folder.
    ASSERT_TRUE(Form->AskBeforeDiscarding()) << "asking is the default of quillon.ini";
    // Packets read from a file have their copy on the disk: nothing to ask.
    Form->OpenCaptureFile(Path("small.pcap"));
    ASSERT_TRUE(WaitForEnd());
    Messages.clear();
    Form->OpenCaptureFile(Path("one.pcap"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(MessageTexts().join("\n").contains("Discard"))
        << MessageTexts().join("\n").toStdString();
    EXPECT_EQ(State().Store.PacketCount(), 1);
    // A command's stream is a capture: its packets are on no disk.
    Command = CommandChoice{"cat " + Path("small.pcap"), false};
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(State().Store.PacketCount(), 3);
    const QString question = "3 packets in memory have not been saved. Discard them?";
    // Each way of replacing them asks; "No" keeps them and the program.
    ChooseAdapter("lo");
    // Every way here would replace the 3 unsaved packets. Each is run once with the answer No, and
    // afterwards the packets, the list and the program must all still be there.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Open Capture File", [this] { Form->OpenCaptureFile(Path("one.pcap")); }},
        {"a second start's file", [this] { Form->OpenGivenCaptureFiles({Path("one.pcap")}); }},
        {"Capture from command",
         [this] { testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click(); }},
        {"Capture Start", [this] { testing::Control<QPushButton>(*Form, "Button1")->click(); }},
        {"Exit", [this] { Form->Exit1Click(); }},
        {"closing the window", [this] { EXPECT_FALSE(Form->close()); }},
    };
    for (const auto& [way, replace] : ways) {
        SCOPED_TRACE(way);
        Messages.clear();
        Answers = {MessageAnswer::No};
        replace();
        // Work queued by the way just run gets its turn before the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(MessageTexts(), QStringList({question}));
        EXPECT_FALSE(Form->Capturing());
        EXPECT_EQ(State().Store.PacketCount(), 3);
        EXPECT_EQ(Form->ListedRows(), 3);
        // Neither Exit nor closing the window ended the program.
        EXPECT_EQ(Exits, 0);
    }
    // Any save writes them: nothing to ask then.
    SavePath = Path("kept.pcap");
    Messages.clear();
    // The pcap save writes every packet in memory, so UnsavedPackets falls to 0.
    testing::Control<QAction>(*Form, "Pcaptype1")->trigger();
    ASSERT_TRUE(WaitFor([this] { return !Form->SaveRunning(); }, 30000));
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!"}));
    EXPECT_EQ(Form->UnsavedPackets(), 0);
    // Packets recorded after a save are the ones it did not write; "Yes" lets the new ones in.
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_TRUE(WaitForEnd());
    Messages.clear();
    Answers = {MessageAnswer::Yes};
    Form->OpenCaptureFile(Path("one.pcap"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(MessageTexts().first(), question);
    EXPECT_EQ(State().Store.PacketCount(), 1);
    // Switched off in quillon.ini, Capture Start and Exit replace them without asking.
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(Form->UnsavedPackets(), 3);
    // The entry is written straight into quillon.ini and the settings are read again, as a later
    // start would do.
    QSettings(Path("quillon.ini"), QSettings::IniFormat)
        .setValue("Window/AskBeforeDiscarding", false);
    Form->LoadQuillonSettings(dir_.path());
    ASSERT_FALSE(Form->AskBeforeDiscarding());
    Messages.clear();
    // Capture Start resets the store without asking. If it did start capturing, Capture Stop ends
    // it so that Exit does not meet a running capture.
    Form->Button1Click();
    if (Form->Capturing())
        Form->Button2Click();
    Form->Exit1Click();
    QTest::qWait(20);  // the request to terminate is carried out by the event loop
    EXPECT_FALSE(MessageTexts().join("\n").contains("Discard"))
        << MessageTexts().join("\n").toStdString();
    EXPECT_EQ(Form->UnsavedPackets(), 0) << "Capture Start reset the store";
    EXPECT_EQ(Exits, 1);
}

TEST_F(CaptureSources, APacketsFileCaptureKeepsNoneInMemoryToAskAbout) {
    WriteSmallFile("small.pcap");
    // In pcap mode the stream goes to out.pcap: the store counts the packets but keeps none, so
    // there is nothing unsaved to ask about.
    testing::Control<QAction>(*Form, "PcapType2")->trigger();
    SavePath = Path("out.pcap");
    Command = CommandChoice{"cat " + Path("small.pcap"), false};
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(State().Store.PacketCount(), 3) << "counted, though written to the file";
    Messages.clear();
    Form->OpenCaptureFile(Path("small.pcap"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(MessageTexts().join("\n").contains("Discard"));
    EXPECT_EQ(Form->ListedRows(), 3);
}

TEST_F(CaptureSources, AFileOpenedDuringASaveWaitsForItsEnd) {
    WriteSmallFile("small.pcap");
    Form->OpenCaptureFile(Path("small.pcap"));
    ASSERT_TRUE(WaitForEnd());
    std::promise<void> release;
    // The save's batch hook waits on this shared future, so the save stays running until release
    // is set. That gives the open a fixed moment that falls during the save.
    std::shared_future<void> released = release.get_future().share();
    SaveProgressDialog::SetBatchHookForTesting([released] { released.wait(); });
    SavePath = Path("kept.pcap");
    Messages.clear();
    testing::Control<QAction>(*Form, "Pcaptype1")->trigger();
    ASSERT_TRUE(Form->SaveRunning());
    // The open is refused at once with its message; nothing starts and nothing waits.
    Form->OpenCaptureFile(Path("small.pcap"));
    EXPECT_EQ(MessageTexts(), QStringList({"Packets are being saved. Open the file when the save "
                                           "has ended."}));
    EXPECT_FALSE(Form->Capturing());
    // The save is released before the hook is cleared. The hook is reset because this fixture's
    // TearDown leaves it alone, and a later save would otherwise block.
    release.set_value();
    ASSERT_TRUE(WaitFor([this] { return !Form->SaveRunning(); }, 30000));
    SaveProgressDialog::SetBatchHookForTesting({});
}

TEST_F(CaptureSources, AFileThatIsNoCaptureIsRefusedAndReplacesNothing) {
    WriteSmallFile("small.pcap");
    Form->OpenCaptureFile(Path("small.pcap"));
    ASSERT_TRUE(WaitForEnd());
    const QString title = Form->windowTitle();
    QFile file(Path("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just some notes\n");
    file.close();
    Messages.clear();
    // The refusal comes before any worker starts, so the message is there without a wait, and the
    // store, list, status panel and title keep the earlier file.
    Form->OpenCaptureFile(Path("notes.txt"));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains("Not a capture file Quillon can read"));
    EXPECT_FALSE(Form->Capturing());
    EXPECT_FALSE(State().Session.WorkerRunning());
    EXPECT_EQ(State().Store.PacketCount(), 3);
    EXPECT_EQ(Form->ListedRows(), 3);
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 3");
    EXPECT_EQ(Form->windowTitle(), title);
}

TEST_F(CaptureSources, AFileLargerThanTheMemoryEndsWithTheLimitMessage) {
    std::vector<FileFrame> frames;
    // Each datagram is 1428 bytes, as the expected count takes it: 1400 bytes of payload behind
    // the 20-byte IPv4 and 8-byte UDP headers.
    for (int i = 0; i < 1000; ++i)
        frames.push_back({Udp(static_cast<std::uint16_t>(i), 1400), StampUs + i});
    testing::WritePcap(StdPath("big.pcap"), DLT_RAW, frames);
    State().CaptureMemoryMb = 1;
    Form->OpenCaptureFile(Path("big.pcap"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(MessageTexts(), QStringList({"It met an upper limit. Stop the capture."}));
    // 1048576 / 1428 is 734 in whole numbers, so 735 packets are expected. That is the 734 that
    // fit in 1 MB plus the one that met the limit.
    EXPECT_EQ(State().Store.PacketCount(), 1048576 / 1428 + 1);
}

TEST_F(CaptureSources, ALargeFileLoadsWhileTheWindowKeepsRunning) {
    std::vector<FileFrame> frames;
    for (int i = 0; i < 300000; ++i)
        frames.push_back({Udp(static_cast<std::uint16_t>(i)), StampUs + i});
    testing::WritePcap(StdPath("large.pcap"), DLT_RAW, frames);
    // 300000 datagrams of 38 bytes are some 11 MB, well inside 64 MB, so no limit stops the load.
    State().CaptureMemoryMb = 64;
    std::vector<int> progress;
    QTimer ticks;
    // The timer fires only while the window's event loop runs. A sample strictly between 0 and the
    // maximum proves the loop ran in the middle of the load.
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        progress.push_back(testing::Control<QProgressBar>(*Form, "ProgressBar1")->value());
    });
    ticks.start(5);
    Form->OpenCaptureFile(Path("large.pcap"));
    ASSERT_TRUE(WaitForEnd());
    ticks.stop();
    EXPECT_EQ(Form->ListedRows(), 300000);
    // The loop ran during the load: the bar was seen on its way.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](int v) {
        return v > 0 && v < testing::Control<QProgressBar>(*Form, "ProgressBar1")->maximum();
    }));
}

TEST_F(CaptureSources, OpeningWhileCapturingAsksFirst) {
    WriteSmallFile("small.pcap");
    // The window acts as though a capture were running. No keeps it running and loads nothing; Yes
    // stops it and the file loads.
    PretendCapturing();
    Answers = {MessageAnswer::No};
    Form->OpenCaptureFile(Path("small.pcap"));
    EXPECT_EQ(MessageTexts(), QStringList({"Now Capturing. Stop the Capture?"}));
    EXPECT_EQ(State().Store.PacketCount(), 0);
    EXPECT_TRUE(Form->Capturing());
    Messages.clear();
    Answers = {MessageAnswer::Yes};
    Form->OpenCaptureFile(Path("small.pcap"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(State().Store.PacketCount(), 3);
}

TEST_F(CaptureSources, OfSeveralPathsOnlyTheCaptureFilesAreOpened) {
    WriteSmallFile("small.pcap");
    QFile notes(Path("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("no capture\n");
    notes.close();
    // A missing path and a text file leave nothing to open, and nothing at all is reported.
    Form->OpenGivenCaptureFiles({Path("missing.pcap"), Path("notes.txt")});
    EXPECT_FALSE(Form->Capturing());
    EXPECT_TRUE(Messages.empty());
    Form->OpenGivenCaptureFiles({Path("notes.txt"), Path("small.pcap")});
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(State().Store.PacketCount(), 3);
    EXPECT_TRUE(Form->windowTitle().endsWith(" - small.pcap"));
}

TEST_F(CaptureSources, ACommandsStreamGoesToMemoryAndItsEndShowsTheExitStatus) {
    WriteSmallFile("small.pcap");
    // The command goes through the shell because of its ; and redirect. The message ends with the
    // exit status and then the command's own error output.
    Command = CommandChoice{"cat '" + Path("small.pcap") + "'; echo bye >&2; exit 4", true};
    testing::Control<QAction>(*Form, "ToMemory1")->trigger();
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Form->ListedRows(), 3);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.endsWith("The command ended with exit status 4.\nbye"))
        << Messages[0].Text.toStdString();
    // Kept for the next time, last first.
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    // The second run is only there to see the recent list offered, so its result is not checked.
    WaitForEnd();
    EXPECT_EQ(RecentOffered, QStringList({Command->Command}));
}

TEST_F(CaptureSources, ACommandCapturedToPcapIsReadBackByLibpcap) {
    WriteSmallFile("small.pcap");
    testing::Control<QAction>(*Form, "PcapType2")->trigger();
    SavePath = Path("out.pcap");
    Command = CommandChoice{"cat " + Path("small.pcap"), false};
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    // Choosing the pcap mode makes the command capture ask for a file first, once, with the pcap
    // title and suffix.
    ASSERT_EQ(SaveRequests.size(), 1u);
    EXPECT_EQ(SaveRequests[0].Title, "Save packet(pcap type)");
    EXPECT_EQ(SaveRequests[0].DefaultSuffix, "pcap");
    ASSERT_TRUE(WaitForEnd());
    // At the end of the capture the output file is closed, so libpcap can read it whole.
    EXPECT_FALSE(State().Session.OutputFileOpen());
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline(StdPath("out.pcap").c_str(), error);
    ASSERT_NE(handle, nullptr) << error;
    // The file holds bare IPv4 datagrams without the Ethernet header, so the k-th frame must equal
    // Udp(k) byte for byte.
    EXPECT_EQ(pcap_datalink(handle), DLT_IPV4);
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    std::vector<std::int64_t> stamps;
    while (pcap_next_ex(handle, &header, &bytes) == 1) {
        stamps.push_back(std::int64_t{header->ts.tv_sec} * 1000000 + header->ts.tv_usec);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + header->caplen),
                  Udp(static_cast<std::uint16_t>(stamps.size())));
    }
    pcap_close(handle);
    // The skipped frame's StampUs + 1 is absent, and each stamp keeps its microseconds through the
    // file's seconds and microseconds fields.
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{StampUs, StampUs + 2, StampUs + 3}));
}

// The packets in memory go only once the command's stream has opened: a command that fails
// first leaves them, and says why with its own words first.
TEST_F(CaptureSources, ACommandThatFailsBeforeItsStreamReplacesNothing) {
    WriteSmallFile("small.pcap");
    Form->OpenCaptureFile(Path("small.pcap"));
    ASSERT_TRUE(WaitForEnd());
    Messages.clear();
    // A Yes is queued, yet only one message comes. That single message shows no question was asked
    // before the command's failure.
    Answers = {MessageAnswer::Yes};
    Command = CommandChoice{"echo 'tcpdump: lo: You do not have permission' >&2; exit 1", true};
    testing::Control<QAction>(*Form, "ToMemory1")->trigger();
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    EXPECT_TRUE(Form->Capturing()) << "Capture Stop is at hand while the stream opens";
    ASSERT_TRUE(WaitFor([this] { return !Form->Capturing(); }, 30000));
    // Packets read from a file are on the disk: no question first.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.startsWith(
        "The command ended with exit status 1.\ntcpdump: lo: You do not have permission"))
        << Messages[0].Text.toStdString();
    // The failure message also points to sudo -n.
    EXPECT_TRUE(Messages[0].Text.contains("sudo -n"));
    EXPECT_EQ(State().Store.PacketCount(), 3);
    EXPECT_EQ(Form->ListedRows(), 3);
    EXPECT_TRUE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());

    // Stopped while it waits for its stream: nothing replaced either.
    Messages.clear();
    Answers = {MessageAnswer::Yes};
    // The command never writes a stream, so the capture is stopped while it still waits for one.
    Command = CommandChoice{"exec sleep 600", true};
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_TRUE(Form->Capturing());
    Form->Button2Click();
    EXPECT_FALSE(Form->Capturing());
    EXPECT_EQ(State().Store.PacketCount(), 3);
    EXPECT_EQ(Form->ListedRows(), 3);
}

TEST_F(CaptureSources, ACommandThatCannotStartSaysWhy) {
    // No shell is used, so the missing program is reported at once without a wait.
    Command = CommandChoice{"quillon-no-such-program -w -", false};
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains("quillon-no-such-program cannot be started"));
    EXPECT_FALSE(Form->Capturing());
}

TEST(CommandLine, WordsAreSplitAtBlanksOutsideDoubleQuotesOrGivenToAShell) {
    // Blanks split words outside double quotes. A doubled quote inside quotes gives one literal
    // quote, so """x""" becomes "x". $HOME stays as typed because no shell reads it.
    EXPECT_EQ(CommandArgv({"ssh host \"tcpdump -i eth0 -U -w - not port 22\"", false}),
              (std::vector<std::string>{"ssh", "host", "tcpdump -i eth0 -U -w - not port 22"}));
    EXPECT_EQ(CommandArgv({"ssh \"my host\" tcpdump \"\"\"x\"\"\" $HOME", false}),
              (std::vector<std::string>{"ssh", "my host", "tcpdump", "\"x\"", "$HOME"}));
    // Through a shell, the whole text becomes the single argument of /bin/sh -c.
    EXPECT_EQ(CommandArgv({"tcpdump -w - | cat", true}),
              (std::vector<std::string>{"/bin/sh", "-c", "tcpdump -w - | cat"}));
    EXPECT_TRUE(CommandArgv({"   ", false}).empty());
    // "b" moves to the front and the list is cut to 2 entries, leaving b, a.
    EXPECT_EQ(WithRecentCommand({"a", "b", "c"}, "b", 2), QStringList({"b", "a"}));
}

TEST(CommandDialogWindow, OffersTheRecentCommandsAndGivesWhatWasTyped) {
    CommandDialog dialog(nullptr, {"ssh a tcpdump -w -", "ssh b tcpdump -w -"}, true);
    EXPECT_EQ(dialog.CommandEdit->count(), 2);
    // The first recent command is shown to be edited, and the dialog's third argument ticks
    // ThroughShell.
    EXPECT_EQ(dialog.CommandEdit->currentText(), "ssh a tcpdump -w -");
    EXPECT_TRUE(dialog.ThroughShell->isChecked());
    dialog.CommandEdit->setEditText("  tcpdump -i lo -U -w -  ");
    dialog.ThroughShell->setChecked(false);
    const CommandChoice choice = dialog.Choice();
    // The choice trims the blanks around the typed command.
    EXPECT_EQ(choice.Command, "tcpdump -i lo -U -w -");
    EXPECT_FALSE(choice.ThroughShell);
}

class PcapModeSettings : public CaptureSources {
  protected:
    std::unique_ptr<TForm4> MakeDialog() { return std::make_unique<TForm4>(); }
};

TEST_F(PcapModeSettings, TheOptionsFileSaysMemoryAndQuillonIniKeepsThePcapChoice) {
    auto dialog = MakeDialog();
    const std::string dir = dir_.path().toStdString() + "/";
    testing::Control<QAction>(*Form, "PcapType2")->trigger();
    Form->SaveQuillonSettings(dir_.path());
    SaveOptions(*Form, *dialog, dir);
    QFile options(Path("quillon.opt"));
    ASSERT_TRUE(options.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = options.readAll().split('\n');
    ASSERT_GE(lines.size(), 59);
    EXPECT_EQ(lines[58].trimmed(), "MS");

    // The next start: the options check "To Memory", the settings file turns it into pcap.
    dialog.reset();
    // A fresh TForm1 stands for the next start. The new dialog reads the same quillon.opt, and
    // then quillon.ini is read.
    Form = std::make_unique<TForm1>();
    dialog = MakeDialog();
    LoadOptions(*Form, *dialog, dir);
    Form->LoadQuillonSettings(dir_.path());
    // The mode is worked out only after both files are read, so the pcap choice kept in
    // quillon.ini can override the options file.
    Form->ReadCaptureMode();
    EXPECT_EQ(State().CaptureMode, CaptureMode::Pcap);

    // Without the settings file the same options read as memory.
    ASSERT_TRUE(QFile::remove(Path("quillon.ini")));
    dialog.reset();
    Form = std::make_unique<TForm1>();
    dialog = MakeDialog();
    LoadOptions(*Form, *dialog, dir);
    Form->LoadQuillonSettings(dir_.path());
    Form->ReadCaptureMode();
    EXPECT_EQ(State().CaptureMode, CaptureMode::Memory);
    dialog.reset();
}

}  // namespace
}  // namespace quillon
