// The window under the capture limits: a store keeping the newest packets (the list loses its
// oldest rows, the detail views and a running save notice packets that left), the message of the
// limit that stopped a capture, the "Capture limits" dialog and its settings, and the tooltip of
// rotating capture files.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>

#include "core/view/LimitText.h"
#include "gui/dialogs/CaptureLimitsDialog.h"
#include "gui/dialogs/CommandDialog.h"
#include "gui/dialogs/SaveProgressDialog.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/TextTableModel.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/files/PcapFiles.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::WaitFor;

const AddressString SourceText("198.18.0.2");
const AddressString DestText("198.18.0.1");

// Datagram `n`: 64 to 192 bytes of UDP from port n % 65536, its payload derived from n, so a
// copy shows whether it belongs to its packet and is whole.
std::vector<std::uint8_t> DatagramOf(std::int32_t n) {
    const std::size_t size = 64 + static_cast<std::size_t>(n) % 129;
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 28; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(n * 13 + i);
    bytes[0] = 0x45;
    bytes[2] = static_cast<std::uint8_t>(size >> 8);
    bytes[3] = static_cast<std::uint8_t>(size);
    bytes[9] = ProtocolUdp;
    const std::uint8_t ends[] = {198, 18, 0, 2, 198, 18, 0, 1};
    std::copy(std::begin(ends), std::end(ends), bytes.begin() + 12);
    bytes[20] = static_cast<std::uint8_t>(n >> 8);
    bytes[21] = static_cast<std::uint8_t>(n);
    bytes[23] = 53;
    return bytes;
}

class CaptureLimitsWindow : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        // quillon.ini in a folder of the test's own.
        Form->LoadQuillonSettings(dir_.path());
        State().HostAddress = {198, 18, 0, 1};
    }
    void TearDown() override {
        SaveProgressDialog::SetBatchHookForTesting({});
        SetCaptureLimitsDialogHandler({});
        SetCommandDialogHandler({});
        MainWindowTest::TearDown();
    }

    void KeepNewest(std::int32_t memoryMb) {
        CaptureLimitSettings settings;
        settings.KeepNewest = true;
        Form->SetCaptureLimitSettings(settings);
        State().CaptureMemoryMb = memoryMb;
        ASSERT_TRUE(Form->ResetCaptureStore());
    }
    // Records datagrams first..last as the worker does.
    void Record(std::int32_t first, std::int32_t last) {
        PacketStore& store = State().Store;
        for (std::int32_t n = first; n <= last; ++n) {
            const std::vector<std::uint8_t> bytes = DatagramOf(n);
            const ByteView view(bytes.data(), bytes.size());
            const IpHeader header = DecodeIpHeader(view, State().HostAddress);
            ASSERT_TRUE(store.RecordMemoryPacket(view, header, DecodePorts(view, 20), SourceText,
                                                 DestText, 45000.5, n))
                << n;
        }
    }
    bool ReadsBack(std::int32_t n) const {
        TPacketRecord record;
        std::vector<std::uint8_t> bytes;
        return State().Store.ReadPacket(n, record, bytes) && record.TimestampUs == n &&
               bytes == DatagramOf(n);
    }
    void Select(int row) {
        testing::Control<QTableView>(*Form, "ListView2")->selectRow(row);
        Form->ShowPacketDetail();
    }

    QTemporaryDir dir_;
};

// 1,000,000 datagrams of 128 bytes on average through 64 MB: some 128 MB, so the capture memory
// wraps around twice while the window catches up as its timer would.
TEST_F(CaptureLimitsWindow, KeepingTheNewestTheListStartsAtTheOldestKeptAndNothingIsTorn) {
    ShowWindow();
    KeepNewest(64);
    PretendCapturing();
    constexpr std::int32_t Packets = 1000000;
    constexpr std::int32_t CatchUpEvery = 50000;
    for (std::int32_t n = 1; n <= Packets; n += CatchUpEvery) {
        Record(n, n + CatchUpEvery - 1);
        Form->CatchUpWithCapture();
        Form->Timer1Timer();  // a full store that keeps the newest is no limit
        if (n == 1) {
            // The first packet shown in the detail views, and soon gone from memory.
            Select(0);
            ASSERT_EQ(testing::HexDumpOf(*Form)->rowCount(),
                      static_cast<int>((DatagramOf(1).size() + 15) / 16));
        }
    }
    EXPECT_TRUE(Form->Capturing());
    EXPECT_TRUE(Messages.empty()) << MessageTexts().join("|").toStdString();

    const PacketStore& store = State().Store;
    const std::int32_t first = store.FirstPacket();
    EXPECT_GT(first, Packets / 3);
    // Exactly the newest that fit.
    EXPECT_LE(store.CaptureMemoryUsed(), 64 * PacketStore::BytesPerMb);
    EXPECT_GT(store.CaptureMemoryUsed() + static_cast<std::int64_t>(DatagramOf(first - 1).size()),
              64 * PacketStore::BytesPerMb);
    ASSERT_EQ(Form->ListedRows(), Packets - first + 1);
    EXPECT_EQ(Form->ListedPacket(0), first) << "the list's first row is the oldest packet kept";
    EXPECT_EQ(Form->ListedPacket(Form->ListedRows() - 1), Packets);
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 1000000");
    for (std::int32_t n = first; n <= Packets; ++n)
        ASSERT_TRUE(ReadsBack(n)) << n;

    // The packet the views showed has left, and no other row took its highlight.
    EXPECT_TRUE(testing::Control<QTableView>(*Form, "ListView2")
                    ->selectionModel()
                    ->selectedRows()
                    .isEmpty());
    EXPECT_EQ(testing::HexDumpOf(*Form)->rowCount(), 1);
    EXPECT_EQ(testing::HexDumpOf(*Form)->data(testing::HexDumpOf(*Form)->index(0, 0)).toString(),
              "This packet is no longer in memory");
    EXPECT_EQ(testing::PacketInfoOf(*Form)->Text(0, 0), "This packet is no longer in memory");
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView1")->columnSpan(0, 0),
              testing::HexDumpOf(*Form)->columnCount());
    // A kept packet shows as ever.
    Select(0);
    EXPECT_EQ(testing::HexDumpOf(*Form)->rowCount(),
              static_cast<int>((DatagramOf(first).size() + 15) / 16));
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView1")->columnSpan(0, 0), 1);
}

// Sorted by length (many equal), down: the rows that leave go from anywhere in the list, and
// each catch-up's new rows still take their places among those that stay.
TEST_F(CaptureLimitsWindow, KeepingTheNewestASortedListLosesItsOldRowsAndKeepsItsOrder) {
    ShowWindow();
    KeepNewest(4);
    PretendCapturing();
    constexpr int LengthColumn = 9;
    Record(1, 10000);
    Form->CatchUpWithCapture();
    Form->ListView2HeaderClick(LengthColumn);
    Form->ListView2HeaderClick(LengthColumn);  // down
    constexpr std::int32_t Packets = 80000;
    for (std::int32_t n = 10001; n <= Packets; n += 7000) {
        Record(n, std::min(n + 6999, Packets));
        Form->CatchUpWithCapture();
    }
    const std::int32_t first = State().Store.FirstPacket();
    ASSERT_GT(first, 40000) << "packets left memory";
    ASSERT_EQ(Form->ListedRows(), Packets - first + 1);
    const auto length = [](std::int32_t n) { return n % 129; };
    std::vector<bool> seen(Packets + 1);
    for (int row = 0; row < Form->ListedRows(); ++row) {
        const std::int32_t n = Form->ListedPacket(row);
        ASSERT_TRUE(n >= first && n <= Packets && !seen[static_cast<std::size_t>(n)]) << n;
        seen[static_cast<std::size_t>(n)] = true;
        if (row == 0)
            continue;
        const std::int32_t above = Form->ListedPacket(row - 1);
        ASSERT_TRUE(length(above) > length(n) || (length(above) == length(n) && above < n))
            << "row " << row << ": " << above << " above " << n;
    }
}

TEST_F(CaptureLimitsWindow, TheLimitMessageNamesTheLimitThatWasMet) {
    State().CaptureMemoryMb = 1;
    ASSERT_TRUE(Form->ResetCaptureStore());
    std::int32_t n = 1;
    while (!State().Store.StopRequested)
        Record(n, n), ++n;
    PretendCapturing();
    Form->Timer1Timer();
    ASSERT_EQ(MessageTexts(), QStringList({"It met an upper limit. Stop the capture."}));
    EXPECT_EQ(Messages[0].Informative, "The capture memory of 1 MB is full.");
}

// The save reaches the later packets only after the capture let them go: they are counted, and
// the file holds the others whole.
TEST_F(CaptureLimitsWindow, ASaveTellsHowManyListedPacketsHadLeftMemory) {
    KeepNewest(4);
    Record(1, 40000);
    Form->UpdatePacketList(true);
    const std::int32_t listedFirst = Form->ListedPacket(0);
    const int listed = Form->ListedRows();
    ASSERT_GT(listed, 20000);
    bool recorded = false;
    SaveProgressDialog::SetBatchHookForTesting([&] {
        if (!recorded) {
            recorded = true;
            // The only recording thread meanwhile: 4 MB more, every listed packet leaves.
            Record(40001, 80000);
        }
    });
    SavePath = dir_.filePath("newest.pd");
    testing::Control<QAction>(*Form, "BinaryType1")->trigger();
    ASSERT_TRUE(WaitFor([this] { return !Form->SaveRunning(); }, 60000));
    ASSERT_EQ(MessageTexts(), QStringList({"Save finished!"}));
    const QString informative = Messages[0].Informative;
    EXPECT_TRUE(
        informative.endsWith(" listed packets had left memory before the save reached "
                             "them and are not in the file."))
        << informative.toStdString();

    // The file holds the packets taken before they left, one after the other from the first.
    QFile saved(SavePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    qsizetype at = 0;
    std::int32_t n = listedFirst;
    while (at < bytes.size()) {
        const std::vector<std::uint8_t> expected = DatagramOf(n);
        ASSERT_EQ(bytes.mid(at, static_cast<qsizetype>(expected.size())),
                  QByteArray(reinterpret_cast<const char*>(expected.data()),
                             static_cast<qsizetype>(expected.size())))
            << n;
        at += static_cast<qsizetype>(expected.size());
        ++n;
    }
    const std::int32_t written = n - listedFirst;
    EXPECT_GT(written, 0);
    EXPECT_EQ(informative.toStdString(), PacketsLeftText(listed - written, listed));
}

TEST_F(CaptureLimitsWindow, TheDialogsChoiceHoldsFromTheNextStartAndIsKeptInQuillonIni) {
    std::optional<CaptureLimitSettings> offered;
    CaptureLimitSettings chosen;
    chosen.UpToGb = true;
    chosen.MemoryGb = 1;
    chosen.KeepNewest = true;
    chosen.RotateMb = 5;
    chosen.RotateFiles = 4;
    SetCaptureLimitsDialogHandler([&](const CaptureLimitSettings& current) {
        offered = current;
        return std::optional<CaptureLimitSettings>(chosen);
    });
    testing::Control<QAction>(*Form, "CaptureLimits1")->trigger();
    ASSERT_TRUE(offered);
    EXPECT_EQ(*offered, CaptureLimitSettings{});
    if (MaxMemoryGb() < 1)
        chosen.UpToGb = false;  // this machine has no GB to give
    EXPECT_EQ(Form->CaptureLimitChoices(), chosen);

    ASSERT_TRUE(Form->ResetCaptureStore());
    EXPECT_EQ(State().Store.Limits().KeepNewest, true);
    EXPECT_EQ(State().Store.Limits().MemoryBytes, chosen.UpToGb ? BytesPerGb : 0);

    Form->SaveQuillonSettings(dir_.path());
    auto again = std::make_unique<TForm1>();
    again->LoadQuillonSettings(dir_.path());
    EXPECT_EQ(again->CaptureLimitChoices(), chosen);
}

TEST_F(CaptureLimitsWindow, TheDialogShowsTheSettingsAndEveryControlHasItsOwnName) {
    CaptureLimitSettings settings;
    settings.KeepNewest = true;
    settings.RotateMinutes = 15;
    settings.RotateFiles = 7;
    CaptureLimitsDialog dialog(nullptr, settings);
    EXPECT_TRUE(dialog.OptionsLimits->isChecked());
    EXPECT_FALSE(dialog.MemoryGb->isEnabled());
    EXPECT_FALSE(dialog.RotateBySize->isChecked());
    EXPECT_FALSE(dialog.RotateMb->isEnabled());
    EXPECT_TRUE(dialog.RotateByTime->isChecked());
    EXPECT_EQ(dialog.Choice(), settings);

    dialog.RotateBySize->setChecked(true);
    EXPECT_TRUE(dialog.RotateMb->isEnabled());
    dialog.RotateMb->setValue(3);
    dialog.RotateByTime->setChecked(false);
    settings.RotateMb = 3;
    settings.RotateMinutes = 0;
    EXPECT_EQ(dialog.Choice(), settings);

    QSet<QString> names;
    QWidget* controls[] = {dialog.OptionsLimits, dialog.GigabyteLimit, dialog.MemoryGb,
                           dialog.KeepNewest,    dialog.RotateBySize,  dialog.RotateMb,
                           dialog.RotateByTime,  dialog.RotateMinutes, dialog.RotateFiles};
    for (QWidget* control : controls) {
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        names.insert(control->accessibleName());
    }
    EXPECT_EQ(names.size(), static_cast<int>(std::size(controls)));
    // Tab goes down the controls in the order they stand.
    std::vector<QWidget*> reached;
    QWidget* at = controls[0];
    do {
        if (std::find(std::begin(controls), std::end(controls), at) != std::end(controls))
            reached.push_back(at);
        at = at->nextInFocusChain();
    } while (at != controls[0] && reached.size() < std::size(controls));
    EXPECT_EQ(reached, std::vector<QWidget*>(std::begin(controls), std::end(controls)));
}

// A command's stream of some 2.6 MB into pcap files of 1 MB, two kept.
TEST_F(CaptureLimitsWindow, TheCaptureSizePanelNamesTheRotatingFileAndHowManyThereAre) {
    std::vector<testing::FileFrame> frames;
    for (std::int32_t n = 1; n <= 20000; ++n)
        frames.push_back({DatagramOf(n), 1700000000000000 + n});
    const QString source = dir_.filePath("source.pcap");
    testing::WritePcap(source.toStdString(), DLT_RAW, frames);
    CaptureLimitSettings settings;
    settings.RotateMb = 1;
    settings.RotateFiles = 2;
    Form->SetCaptureLimitSettings(settings);
    testing::Control<QAction>(*Form, "PcapType2")->trigger();
    SavePath = dir_.filePath("rotated.pcap");
    SetCommandDialogHandler([&](const QStringList&, bool) {
        return std::optional<CommandChoice>(CommandChoice{"cat " + source, false});
    });
    testing::Control<QPushButton>(*Form, "CaptureFromCommand1")->click();
    ASSERT_TRUE(WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 30000));

    const std::vector<std::filesystem::path> files =
        capturefiles::FilesStartingWith(dir_.path().toStdString(), "rotated_");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(QFile::exists(SavePath)) << "the chosen name only begins the files' names";
    EXPECT_EQ(testing::StatusPanels(*Form)[3]->toolTip(),
              QStringLiteral("Writing %1\n2 files").arg(QString::fromStdString(files[1].string())));
    EXPECT_TRUE(QString::fromStdString(files[1].filename().string()).startsWith("rotated_00003_"));
}

}  // namespace
}  // namespace quillon
