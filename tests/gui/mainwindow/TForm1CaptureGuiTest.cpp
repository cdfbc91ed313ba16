// Capture Start and Stop as the window runs them, and the supervision of a running capture.
// Starts that need the right to capture skip without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "core/util/Format.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::WaitFor;

// One row per file capture mode: the menu entry that selects it, the CaptureMode the window should
// read back, and the title, filter and default suffix its save request is expected to carry. Entry
// is a plain function pointer, so only captureless lambdas like those in FileModes convert to it.
struct FileMode {
    const char* Name;
    QAction* (*Entry)(TForm1&);
    CaptureMode Mode;
    const char* Title;
    const char* Filter;
    const char* Suffix;
};

// The three file modes that every file-capture test loops over. The two binary rows share title,
// filter and suffix and differ only in menu entry and CaptureMode. Memory mode has no row because
// it asks for no file.
const FileMode FileModes[] = {
    {"binary", [](TForm1& f) { return testing::Control<QAction>(f, "BinaryTypeAddEthrehead1"); },
     CaptureMode::BinaryFull, "Save packet(Binary type)", "Packet data|*.pd", "pd"},
    {"data only",
     [](TForm1& f) { return testing::Control<QAction>(f, "BinaryTypeDatasectiononly2"); },
     CaptureMode::BinaryDataOnly, "Save packet(Binary type)", "Packet data|*.pd", "pd"},
    {"ascii", [](TForm1& f) { return testing::Control<QAction>(f, "ASCIIType2"); },
     CaptureMode::Ascii, "Save packet(ASCII type)", "ASCII Packet data|*.txt", "txt"},
};

// Fixture for the capture tests. It adds two whole-window state checks and a temporary directory
// for output files.
class TForm1Capture : public testing::MainWindowTest {
  protected:
    // Checks that every control a capture locks is enabled again, that Stop is disabled and that
    // no output file stays open. Tests call it after each way a start fails or a capture ends, so
    // any path that leaves one control locked fails here.
    void ExpectIdle() {
        EXPECT_TRUE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());
        EXPECT_FALSE(testing::Control<QPushButton>(*Form, "Button2")->isEnabled());
        EXPECT_TRUE(testing::Control<QComboBox>(*Form, "ComboBox1")->isEnabled());
        EXPECT_TRUE(testing::Control<QAction>(*Form, "Options2")->isEnabled());
        EXPECT_TRUE(testing::Control<QMenu>(*Form, "CaptureMode1")->isEnabled());
        EXPECT_TRUE(testing::Control<QMenu>(*Form, "Savestreamoptions1")->isEnabled());
        for (QLineEdit* edit : {testing::Control<QLineEdit>(*Form, "Edit1"),
                                testing::Control<QLineEdit>(*Form, "Edit2"),
                                testing::Control<QLineEdit>(*Form, "Edit3"),
                                testing::Control<QLineEdit>(*Form, "Edit4")})
            EXPECT_TRUE(edit->isEnabled());
        // Only the idle check covers the View Options panel and its button. While capturing,
        // memory mode keeps them enabled and file modes disable them, so each capture test checks
        // them itself.
        EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->isEnabled());
        EXPECT_TRUE(testing::Control<QToolButton>(*Form, "SpeedButton3")->isEnabled());
        EXPECT_FALSE(State().Session.OutputFileOpen());
        EXPECT_FALSE(Form->Capturing());
    }

    // The mirror of ExpectIdle for a running capture. The last check expects the session state not
    // held, while the failed-start tests expect it held.
    void ExpectCapturing() {
        EXPECT_FALSE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());
        EXPECT_TRUE(testing::Control<QPushButton>(*Form, "Button2")->isEnabled());
        EXPECT_FALSE(testing::Control<QComboBox>(*Form, "ComboBox1")->isEnabled());
        EXPECT_FALSE(testing::Control<QAction>(*Form, "Options2")->isEnabled());
        EXPECT_FALSE(testing::Control<QMenu>(*Form, "CaptureMode1")->isEnabled());
        EXPECT_FALSE(testing::Control<QMenu>(*Form, "Savestreamoptions1")->isEnabled());
        for (QLineEdit* edit : {testing::Control<QLineEdit>(*Form, "Edit1"),
                                testing::Control<QLineEdit>(*Form, "Edit2"),
                                testing::Control<QLineEdit>(*Form, "Edit3"),
                                testing::Control<QLineEdit>(*Form, "Edit4")})
            EXPECT_FALSE(edit->isEnabled());
        EXPECT_TRUE(Form->Capturing());
        EXPECT_FALSE(State().Session.State().Held());
    }

    // QTemporaryDir deletes itself with the fixture, so every output file and the directory made
    // to block a file name go with it.
    QTemporaryDir dir_;
};

// An empty SavePath is the save dialog's answer here. For each mode the test expects exactly one
// request, with that mode's title, filter, suffix and the window as owner. After it nothing else
// may happen: no message, panel 1 still empty because the store is never reset, and the window
// idle.
TEST_F(TForm1Capture, CancelledSaveDialogStartsNothing) {
    ChooseAdapter("lo");
    for (const FileMode& mode : FileModes) {
        // SaveRequests is cleared on each pass so the single-request check counts only this mode's
        // click.
        SaveRequests.clear();
        mode.Entry(*Form)->trigger();
        SavePath.clear();
        testing::Control<QPushButton>(*Form, "Button1")->click();
        ASSERT_EQ(SaveRequests.size(), 1u) << mode.Name;
        EXPECT_EQ(SaveRequests[0].Title, mode.Title);
        EXPECT_EQ(SaveRequests[0].Filter, mode.Filter);
        EXPECT_EQ(SaveRequests[0].DefaultSuffix, mode.Suffix);
        EXPECT_EQ(SaveRequests[0].Owner, Form.get());
        EXPECT_TRUE(Messages.empty()) << mode.Name;
        EXPECT_EQ(Form->StatusPanelText(1), "") << "no capture start, no reset";
        EXPECT_TRUE(State().Session.State().Held());
        ExpectIdle();
    }
}

// Two paths that fail in different ways: an existing directory under the file's name, and a file
// inside directories that don't exist. In every mode each one must give exactly the one
// information message. Panel 1 must stay empty, so the failure comes before the store reset.
TEST_F(TForm1Capture, FileThatCannotBeDeletedOrCreatedStartsNothing) {
    ChooseAdapter("lo");
    const QString undeletable = dir_.filePath("taken.pd");  // a directory: never unlinked
    ASSERT_TRUE(QDir().mkdir(undeletable));
    const QString uncreatable = dir_.filePath("missing/dir/new.pd");
    for (const QString& path : {undeletable, uncreatable}) {
        for (const FileMode& mode : FileModes) {
            // Messages is cleared each pass, because the exact-list check would otherwise see the
            // previous pass's message.
            Messages.clear();
            mode.Entry(*Form)->trigger();
            SavePath = path;
            testing::Control<QPushButton>(*Form, "Button1")->click();
            ASSERT_EQ(MessageTexts(), QStringList({"Disk write error."})) << mode.Name;
            EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
            EXPECT_EQ(Messages[0].Caption, "Quillon");
            EXPECT_EQ(Form->StatusPanelText(1), "");
            ExpectIdle();
        }
    }
}

// Direct IP is chosen with an empty fourth octet. Unlike the file failures, panel 1 here reads a
// count of 0, so the address check runs after the store reset, yet the window still ends idle.
TEST_F(TForm1Capture, BadIpAddressInTheViewOptionsStartsNothing) {
    ChooseAdapter("lo");
    testing::Control<QAction>(*Form, "ASCIIType2")->trigger();
    SavePath = dir_.filePath("dump.txt");
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton7->setChecked(true);
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11->setText("10");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit12->setText("0");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit13->setText("0");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit14->clear();
    testing::Control<QPushButton>(*Form, "Button1")->click();
    EXPECT_EQ(MessageTexts(), QStringList({"Bad IP address. Please check number!"}));
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 0") << "the store was reset first";
    ExpectIdle();
}

// The test0 adapter has an address, shown in panel 0, but the start is expected to fail. Every
// message before the last must carry no icon, and the last one carries the error icon.
TEST_F(TForm1Capture, AdapterWithoutSuchAnInterfaceLeavesTheWindowIdle) {
    ChooseAdapter("test0");
    EXPECT_EQ(Form->StatusPanelText(0), "Local machine IP 198.18.0.99");
    testing::Control<QAction>(*Form, "BinaryTypeAddEthrehead1")->trigger();
    SavePath = dir_.filePath("out.pd");
    testing::Control<QPushButton>(*Form, "Button1")->click();
    ASSERT_FALSE(Messages.empty());
    EXPECT_TRUE(MessageTexts().contains("bind 出来ませんでした。"));
    EXPECT_EQ(Messages.back().Text, "プロミスキャストモードに移行出来ませんでした。");
    EXPECT_EQ(Messages.back().Icon, MessageIcon::Error);
    // The bound i + 1 < size skips the last message, which is checked above. With a single message
    // the loop runs zero times.
    for (std::size_t i = 0; i + 1 < Messages.size(); ++i) {
        EXPECT_EQ(Messages[i].Icon, MessageIcon::None) << Messages[i].Text.toStdString();
    }
    EXPECT_TRUE(State().Session.State().Held());
    ExpectIdle();
    EXPECT_TRUE(QFileInfo::exists(SavePath)) << "the file was created before the capture failed";
}

// Capture Start once made the program's folder the working directory: from then on the file
// dialogs start there, in every capture mode, while the output file's relative path lands where
// the dialog started. The process's working directory, which the worker shares, stays.
TEST_F(TForm1Capture, CaptureStartMovesWhereTheDialogsStartNotTheWorkingDirectory) {
    // The process's working directory is taken before any start, so the test can show that neither
    // start changes it.
    const QString started = QDir::currentPath();
    ChooseAdapter("test0");  // no capture starts on it; the steps before the capture run
    testing::Control<QAction>(*Form, "BinaryTypeAddEthrehead1")->trigger();
    // The dialog folder is set to the temporary directory and a relative SavePath is given. The
    // file is then expected in that directory, so relative paths resolve against the dialog folder
    // and not against the process's working directory.
    SetDialogFolder(dir_.path());
    SavePath = QStringLiteral("relative.pd");
    testing::Control<QPushButton>(*Form, "Button1")->click();
    EXPECT_TRUE(QFileInfo::exists(dir_.filePath(QStringLiteral("relative.pd"))));
    EXPECT_EQ(DialogFolder().toStdString(), ProgramDir());
    EXPECT_EQ(QDir::currentPath(), started);

    // The terminate request is cleared before the second start, because a start made after such a
    // request captures nothing, as the no-adapter test shows.
    ResetTerminateRequest();
    // Memory mode opens no save dialog, so this second start shows the dialog folder moving even
    // without one.
    testing::Control<QAction>(*Form, "ToMemory1")->trigger();
    SetDialogFolder(dir_.path());
    testing::Control<QPushButton>(*Form, "Button1")->click();
    EXPECT_EQ(DialogFolder().toStdString(), ProgramDir()) << "without a dialog too";
    EXPECT_EQ(QDir::currentPath(), started);
    ExpectIdle();
}

// With no adapter chosen the combo index is still -1. The first message is the error, and panel 0
// keeps its label with no address after it.
TEST_F(TForm1Capture, NoAdapterChosenSaysSo) {
    testing::Control<QPushButton>(*Form, "Button1")->click();
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages[0].Text, "アダプターが見つかりません。");
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    EXPECT_EQ(Form->StatusPanelText(0), "Local machine IP ");
}

// The first start skips the test when capture rights are missing. The stop must then set
// StopRequested and end the catch-up timer. A second start and stop on the same form must reach
// the same states again.
TEST_F(TForm1Capture, MemoryCaptureRunsAndStops) {
    ChooseAdapter("lo");
    testing::Control<QAction>(*Form, "ToMemory1")->trigger();
    testing::Control<QPushButton>(*Form, "Button1")->click();
    if (MissingCaptureRights())
        GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
    ASSERT_TRUE(Messages.empty()) << MessageTexts().join("|").toStdString();
    ExpectCapturing();
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->isEnabled())
        << "memory mode keeps the View Options panel";
    EXPECT_EQ(Form->StatusPanelText(0), "Local machine IP 127.0.0.1");
    EXPECT_EQ(Form->StatusPanelText(1), "Total packet count 0");
    // The catch-up timer is found by object name. It must run at 50 ms or less while capturing,
    // and WaitFor polls for up to 2000 ms for it to go inactive after the stop.
    const auto* catchUp = Form->findChild<QTimer*>(QStringLiteral("CatchUpTimer"));
    ASSERT_NE(catchUp, nullptr);
    EXPECT_TRUE(catchUp->isActive());
    EXPECT_LE(catchUp->interval(), 50);

    testing::Control<QPushButton>(*Form, "Button2")->click();
    ExpectIdle();
    EXPECT_TRUE(State().Session.State().Held());
    EXPECT_TRUE(State().Store.StopRequested);
    EXPECT_TRUE(WaitFor([&] { return !catchUp->isActive(); }, 2000));

    // A second start runs again with one worker.
    testing::Control<QPushButton>(*Form, "Button1")->click();
    ExpectCapturing();
    testing::Control<QPushButton>(*Form, "Button2")->click();
    ExpectIdle();
}

// All three modes run in turn on the same form. Each output name is built from the mode's enum
// value and suffix, so each mode writes its own file. A file capture must disable the View Options
// panel and its button and leave the output file open and present on disk.
TEST_F(TForm1Capture, FileCaptureDisablesTheViewOptionsUntilItEnds) {
    ChooseAdapter("lo");
    for (const FileMode& mode : FileModes) {
        mode.Entry(*Form)->trigger();
        SavePath =
            dir_.filePath(QStringLiteral("capture-%1.%2").arg(int(mode.Mode)).arg(mode.Suffix));
        // Messages is cleared so a message left by the previous mode cannot fail the empty check.
        Messages.clear();
        testing::Control<QPushButton>(*Form, "Button1")->click();
        if (MissingCaptureRights())
            GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
        ASSERT_TRUE(Messages.empty()) << MessageTexts().join("|").toStdString();
        ExpectCapturing();
        EXPECT_EQ(State().CaptureMode, mode.Mode);
        EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->isEnabled())
            << mode.Name;
        EXPECT_FALSE(testing::Control<QToolButton>(*Form, "SpeedButton3")->isEnabled());
        EXPECT_TRUE(State().Session.OutputFileOpen());
        EXPECT_TRUE(QFileInfo::exists(SavePath));
        testing::Control<QPushButton>(*Form, "Button2")->click();
        ExpectIdle();
    }
}

// The capture is ended through StopCapture directly rather than the Stop button. An immediate
// second start on the same path is then expected to give no message and to capture, which requires
// the first stop to have let go of the file.
TEST_F(TForm1Capture, EveryWayOfEndingAFileCaptureClosesTheFile) {
    ChooseAdapter("lo");
    testing::Control<QAction>(*Form, "ASCIIType2")->trigger();
    SavePath = dir_.filePath("dump.txt");
    testing::Control<QPushButton>(*Form, "Button1")->click();
    if (MissingCaptureRights())
        GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
    ASSERT_TRUE(Form->Capturing());
    Form->StopCapture();
    ExpectIdle();
    // The same file can be taken again at once.
    testing::Control<QPushButton>(*Form, "Button1")->click();
    EXPECT_TRUE(Messages.empty()) << MessageTexts().join("|").toStdString();
    EXPECT_TRUE(Form->Capturing());
}

// --- Supervision, on the capturing state as the program tells it ---

TEST_F(TForm1Capture, TimerStopsAFullStoreOnce) {
    // Each supervision test starts from PretendCapturing and calls Timer1Timer by hand instead of
    // waiting for its one-second timer.
    PretendCapturing();
    Form->Timer1Timer();
    EXPECT_TRUE(Messages.empty()) << "nothing to do while the store has room";
    State().Store.StopRequested = true;
    Form->Timer1Timer();
    ASSERT_EQ(MessageTexts(), QStringList({"It met an upper limit. Stop the capture."}));
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
    ExpectIdle();
    // A third tick after the stop adds no message, because the capture has already ended; the
    // limit message is shown once.
    Form->Timer1Timer();
    EXPECT_EQ(Messages.size(), 1u);
}

// The three codes are used only as values to report. Each pass opens a real output file in the
// temporary directory and records a write failure on it. One tick must then give a single error
// message with the code in its text, the path and strerror's text in its details, the file closed,
// the failure flag cleared and the window idle.
TEST_F(TForm1Capture, TimerStopsOnAnyWriteError) {
    for (const int code : {28, 5, 122}) {
        Messages.clear();
        const QString path = dir_.filePath(QStringLiteral("out%1.pd").arg(code));
        // The path is handed over in the local file-name encoding that QFile::encodeName produces,
        // as a std::string.
        ASSERT_EQ(State().Session.OpenOutputFile(QFile::encodeName(path).toStdString(),
                                                 CaptureMode::BinaryFull),
                  CaptureSession::OpenResult::Opened);
        PretendCapturing();
        State().Session.State().RecordWriteFailure(code);
        Form->Timer1Timer();
        ASSERT_EQ(Messages.size(), 1u) << code;
        EXPECT_EQ(Messages[0].Text,
                  QStringLiteral("Disk write error. Stop the capture. code%1").arg(code));
        // The file and the system's own words for the code.
        EXPECT_TRUE(Messages[0].Informative.contains(path))
            << Messages[0].Informative.toStdString();
        // strerror gives the C library's text for the code, so the expected words are whatever the
        // running system uses.
        EXPECT_TRUE(Messages[0].Informative.contains(std::strerror(code)));
        EXPECT_FALSE(State().Session.OutputFileOpen());
        EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
        EXPECT_FALSE(State().Session.State().WriteFailed());
        ExpectIdle();
    }
    // Messages is not cleared here: it still holds the last pass's one message. A failure recorded
    // with no capture running must leave the count at 1.
    State().Session.State().RecordWriteFailure(5);
    Form->Timer1Timer();
    EXPECT_EQ(Messages.size(), 1u) << "no capture, no message";
}

// Answering No refuses the close and keeps the capture running. Answering Yes stops the capture
// but still refuses the close, and the window stays shown. A third close while idle is accepted
// without a question.
TEST_F(TForm1Capture, ClosingDuringACaptureOnlyAsks) {
    ShowWindow();
    PretendCapturing();
    Answers = {MessageAnswer::No};
    EXPECT_FALSE(Form->close());
    ASSERT_EQ(MessageTexts(), QStringList({"Now Capturing. Stop the Capture?"}));
    EXPECT_EQ(Messages[0].Buttons, MessageButtons::YesNo);
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
    EXPECT_TRUE(Form->Capturing());
    EXPECT_TRUE(Form->isVisible());

    Answers = {MessageAnswer::Yes};
    EXPECT_FALSE(Form->close());
    ExpectIdle();
    EXPECT_TRUE(Form->isVisible()) << "the user closes it again to end the program";

    Messages.clear();
    EXPECT_TRUE(Form->close());
    EXPECT_TRUE(Messages.empty());
}

// The same three steps as the close test, through the Exit menu entry. An idle exit must ask
// nothing.
TEST_F(TForm1Capture, ExitDuringACaptureOnlyAsks) {
    PretendCapturing();
    Answers = {MessageAnswer::No};
    testing::Control<QAction>(*Form, "Exit1")->trigger();
    EXPECT_EQ(MessageTexts(), QStringList({"Now Capturing. Stop the Capture?"}));
    EXPECT_TRUE(Form->Capturing());
    Answers = {MessageAnswer::Yes};
    testing::Control<QAction>(*Form, "Exit1")->trigger();
    ExpectIdle();
    Messages.clear();
    testing::Control<QAction>(*Form, "Exit1")->trigger();
    EXPECT_TRUE(Messages.empty()) << "exit while idle asks nothing";
}

// With no adapter chosen the start reports the error first. The steps after it each report their
// own failure, no capture or worker runs, and Exits must reach 1 within 5000 ms without the
// capturing question. A later start on lo must then do nothing at all, with no message either.
TEST_F(TForm1Capture, NoAdapterFoundEndsTheProgramWithoutAskingAndStartsNoCapture) {
    testing::Control<QPushButton>(*Form, "Button1")->click();
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages[0].Text, "アダプターが見つかりません。");
    // The steps after it still run and each failure says so; none of them captures.
    EXPECT_EQ(Messages.back().Text, "プロミスキャストモードに移行出来ませんでした。");
    EXPECT_FALSE(Form->Capturing()) << "no capture starts after a request to terminate";
    EXPECT_FALSE(State().Session.WorkerRunning());
    EXPECT_TRUE(WaitFor([&] { return Exits == 1; }, 5000));
    EXPECT_FALSE(MessageTexts().contains("Now Capturing. Stop the Capture?"));

    ChooseAdapter("lo");
    Messages.clear();
    testing::Control<QPushButton>(*Form, "Button1")->click();
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(Form->Capturing()) << "the program is ending";
}

// The terminate request arrives during a real ASCII file capture. Exits must reach 1, the window
// must end idle with its file closed and the worker joined, and no message may appear, the
// capturing question included.
TEST_F(TForm1Capture, ARequestToTerminateStopsTheCaptureAndClosesItsFileWithoutAsking) {
    ChooseAdapter("lo");
    testing::Control<QAction>(*Form, "ASCIIType2")->trigger();
    SavePath = dir_.filePath("ending.txt");
    testing::Control<QPushButton>(*Form, "Button1")->click();
    if (MissingCaptureRights())
        GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
    ExpectCapturing();
    RequestTerminateNow();
    EXPECT_TRUE(WaitFor([&] { return Exits == 1; }, 5000));
    ExpectIdle();
    EXPECT_FALSE(State().Session.WorkerRunning()) << "the worker was joined";
    EXPECT_TRUE(Messages.empty()) << MessageTexts().join("|").toStdString();
}

TEST_F(TForm1Capture, AnAdapterWithoutAnAddressCapturesItsOwnInterface) {
    Form->FillAdapterList({testing::Interface("lo", "")});
    ChooseAdapter("lo");
    EXPECT_EQ(Form->StatusPanelText(0), "Local machine IP 0.0.0.0");
    testing::Control<QPushButton>(*Form, "Button1")->click();
    if (MissingCaptureRights())
        GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
    ASSERT_TRUE(Messages.empty()) << MessageTexts().join("|").toStdString();
    EXPECT_EQ(State().Session.BoundInterface(), "lo") << "by its name, not every interface";
    // The capture is stopped before the fixture is torn down.
    testing::Control<QPushButton>(*Form, "Button2")->click();
}

}  // namespace
}  // namespace quillon
