// The options file through the real forms: the View Options panel of the main window and the
// Filter options dialog, loaded from and saved to a directory of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs/TForm4.h"
#include "gui/program/OptionsForms.h"
#include "gui/widgets/EditBytes.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using Lines = std::vector<std::string>;

// A valid file with every setting at its default and "lo" as the adapter.
Lines DefaultLines() {
    Lines lines = {"lo"};
    for (int block = 0; block < 2; ++block) {
        for (const char* line : {"ON", "ON", "ON", "ALL"})
            lines.push_back(line);
        lines.insert(lines.end(), PortSlotCount, "");
        lines.push_back("BOTH");
        lines.push_back("LOCAL");
        lines.insert(lines.end(), 4 + 6, "");
    }
    lines.push_back("10");
    lines.push_back("MS");
    return lines;
}

// Every check box, radio button, edit and spin edit under `root`: state, enabling and colour.
QStringList ControlStates(const QWidget* root) {
    // Sorted, so that two calls can be compared however findChildren orders the widgets. The Base
    // colour is recorded because the octet edits show their greyed state through it rather than
    // only through enabling.
    QStringList states;
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button))
            states << QStringLiteral("%1 checked=%2 enabled=%3")
                          .arg(button->objectName())
                          .arg(button->isChecked())
                          .arg(button->isEnabled());
    }
    for (const QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (!edit->objectName().startsWith(QStringLiteral("Edit")))
            continue;  // the spin edit's own line edit
        states << QStringLiteral("%1 text=%2 enabled=%3 base=%4")
                      .arg(edit->objectName(), edit->text())
                      .arg(edit->isEnabled())
                      .arg(edit->palette().color(QPalette::Base).name());
    }
    // Spin boxes record only their value; their inner line edits are skipped by the Edit-name
    // filter above.
    for (const QSpinBox* spin : root->findChildren<QSpinBox*>())
        states << QStringLiteral("%1 value=%2").arg(spin->objectName()).arg(spin->value());
    states.sort();
    return states;
}

class OptionsForms : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        // The dialog exists for every test, because LoadOptions and SaveOptions always work on
        // both the main window and the dialog.
        MakeDialog();
    }

    void TearDown() override {
        Dialog.reset();  // the main window points at it
        MainWindowTest::TearDown();
    }

    void MakeDialog() {
        Dialog = std::make_unique<TForm4>();
        // Registering the dialog with the window lets the window's Filter options entry and apply
        // calls reach this same dialog.
        Form->SetFilterOptionsDialog(Dialog.get());
    }

    // A new main window and dialog, as the next start of the program makes them.
    void Restart() {
        // The old dialog goes first, since the window being replaced still points at it.
        Dialog.reset();
        Form = std::make_unique<TForm1>();
        Form->SetAsciiView(Form2.get());
        // Every restart offers the same two adapters, lo and test0, which the adapter-line tests
        // choose between.
        Form->FillAdapterList(
            {testing::Interface("lo", "127.0.0.1"), testing::Interface("test0", "198.18.0.99")});
        MakeDialog();
        // Clears messages so that each round checks only the messages it produced itself.
        Messages.clear();
    }

    // Ends in a slash because the load and save calls take a directory prefix; the failed-save
    // tests append "missing/" to it.
    std::string DirPath() const { return Dir.path().toStdString() + "/"; }
    QString FilePath() const { return Dir.filePath(QStringLiteral("quillon.opt")); }

    // Every line, the last included, gets lineEnd, CR LF by default, as a saved file has.
    void WriteFile(const Lines& lines, const char* lineEnd = "\r\n") const {
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const std::string& line : lines) {
            file.write(line.data(), static_cast<qint64>(line.size()));
            file.write(lineEnd);
        }
    }
    // The returned value says whether the file may be replaced at the end, and is passed on to
    // SaveOptions where that matters.
    OptionsFileAtEnd Load() { return LoadOptions(*Form, *Dialog, DirPath()); }
    void LoadLines(const Lines& lines) {
        WriteFile(lines);
        Load();
    }

    QByteArray SavedBytes(const QString& path) const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // The saved file's lines; every one must end with CR LF.
    Lines SaveAndRead() {
        SaveOptions(*Form, *Dialog, DirPath());
        const std::string text = SavedBytes(FilePath()).toStdString();
        Lines lines;
        // Splits on CR LF; text left after the last CR LF fails the test, and an empty file gives
        // no lines.
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                ADD_FAILURE() << "a line without CR LF at the end";
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    // The state of both editors, the menu and the adapter choice.
    QStringList EveryControl() const {
        // Covers the view panel, the dialog, the four output entries of the menu and the adapter
        // combo, so one comparison checks a whole round trip.
        QStringList states = ControlStates(testing::Control<FilterEditor>(*Form, "TabControl3")) +
                             ControlStates(Dialog.get());
        for (const QAction* entry : {testing::Control<QAction>(*Form, "ToMemory1"),
                                     testing::Control<QAction>(*Form, "BinaryTypeAddEthrehead1"),
                                     testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly2"),
                                     testing::Control<QAction>(*Form, "ASCIIType2")})
            states
                << QStringLiteral("%1 checked=%2").arg(entry->objectName()).arg(entry->isChecked());
        states << QStringLiteral("adapter=%1 (%2)")
                      .arg(testing::Control<QComboBox>(*Form, "ComboBox1")->currentText())
                      .arg(testing::Control<QComboBox>(*Form, "ComboBox1")->currentIndex());
        return states;
    }

    // Checks every setting a valid-length load can change: all three protocols on, All Ports, Both
    // directions, the local address mode, 10 MB and no adapter.
    void ExpectDefaults() const {
        for (QRadioButton* button :
             {testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton1,
              testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton3,
              testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton6,
              Dialog->Filters->RadioButton1, Dialog->Filters->RadioButton3,
              Dialog->Filters->RadioButton6})
            EXPECT_TRUE(button->isChecked()) << button->objectName().toStdString();
        for (QCheckBox* box :
             {testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1,
              testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox2,
              testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox3,
              Dialog->Filters->CheckBox1, Dialog->Filters->CheckBox2, Dialog->Filters->CheckBox3})
            EXPECT_TRUE(box->isChecked());
        // With All Ports the port edits are disabled; with the local address mode the octet edits
        // keep a grey base.
        for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->PortEdits())
            EXPECT_FALSE(edit->isEnabled()) << "All Ports greys the port edits";
        for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits())
            EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(192, 192, 192));
        EXPECT_FALSE(Dialog->Filters->Edit5->isEnabled());
        EXPECT_FALSE(Dialog->Filters->Edit11->isEnabled());
        EXPECT_TRUE(testing::Control<QAction>(*Form, "ToMemory1")->isChecked());
        EXPECT_EQ(State().ViewSettings, FilterSettings{});
        EXPECT_EQ(State().CaptureSettings, FilterSettings{});
        EXPECT_EQ(State().CaptureMemoryMb, 10);
        EXPECT_EQ(Dialog->SpinEdit1->value(), 10);
        EXPECT_EQ(testing::Control<QComboBox>(*Form, "ComboBox1")->currentIndex(), -1)
            << "no adapter chosen";
    }

    QTemporaryDir Dir;
    std::unique_ptr<TForm4> Dialog;
};

TEST_F(OptionsForms, SaveThenLoadReproducesEveryControlAndBothCopies) {
    // With no file in the directory, the load gives the defaults.
    Load();  // no file: the defaults
    ChooseAdapter("test0");
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox2->setChecked(false);
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton2->click();
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->setText("80");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit16->setText("443");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit20->setText("abc");
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton9->click();
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton7->click();
    const char* viewOctets[] = {"10", "0", "0", "1"};
    for (int i = 0; i < 4; ++i)
        testing::Control<FilterEditor>(*Form, "TabControl3")
            ->OctetEdits()[static_cast<std::size_t>(i)]
            ->setText(viewOctets[i]);
    Dialog->Filters->CheckBox3->setChecked(false);
    Dialog->Filters->RadioButton2->click();
    Dialog->Filters->Edit7->setText("53");
    Dialog->Filters->RadioButton10->click();
    Dialog->Filters->RadioButton7->click();
    Dialog->Filters->Edit11->setText("192");
    Dialog->Filters->Edit12->setText("168");
    Dialog->Filters->Edit13->clear();
    Dialog->Filters->Edit14->setText("1");
    Dialog->SpinEdit1->setValue(64);
    Form->ASCIIType2Click();

    // Saved indexes: 2 is view UDP, 4 the view port mode, 17 the view direction, 18 the view
    // address mode, 45 the capture direction, 57 memory and 58 the type chosen by ASCIIType2Click.
    const Lines saved = SaveAndRead();
    ASSERT_EQ(saved.size(), 59u);
    EXPECT_EQ(saved[0], "test0");
    EXPECT_EQ(saved[2], "OFF");
    EXPECT_EQ(saved[4], "SELECT");
    EXPECT_EQ(saved[17], "TROUGH");
    EXPECT_EQ(saved[18], "IP");
    EXPECT_EQ(saved[45], "IO");
    EXPECT_EQ(saved[57], "64");
    EXPECT_EQ(saved[58], "AS");
    const QStringList before = EveryControl();
    // Kept to compare byte for byte with a save made after the reload.
    const QByteArray firstFile = SavedBytes(FilePath());

    Restart();
    Load();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(EveryControl(), before);

    const FilterSettings& view = State().ViewSettings;
    EXPECT_TRUE(view.Tcp);
    EXPECT_FALSE(view.Udp);
    EXPECT_EQ(view.PortMode, PortFilterMode::SelectPorts);
    EXPECT_EQ(view.Ports[0], 80);
    EXPECT_EQ(view.Ports[7], 443);
    EXPECT_EQ(view.Ports[11], 0) << "a port text that is no number is an empty slot";
    EXPECT_EQ(view.Direction, FilterDirection::Through);
    EXPECT_EQ(view.AddressMode, AddressFilterMode::DirectIp);
    EXPECT_EQ(view.IpText, "10.0.0.1");
    const FilterSettings& capture = State().CaptureSettings;
    EXPECT_FALSE(capture.Icmp);
    EXPECT_EQ(capture.PortMode, PortFilterMode::SelectPorts);
    EXPECT_EQ(capture.Ports[2], 53);
    EXPECT_EQ(capture.Direction, FilterDirection::InputOutput);
    EXPECT_EQ(capture.AddressMode, AddressFilterMode::DirectIp);
    // An empty octet edit stays empty between its dots.
    EXPECT_EQ(capture.IpText, "192.168..1");
    EXPECT_EQ(State().CaptureMemoryMb, 64);
    // Loading only selects the adapter in the list; it does not run the adapter change that would
    // fill in the capture address.
    EXPECT_EQ(State().CaptureAddress, (Ipv4Octets{0, 0, 0, 0})) << "loading takes no adapter";

    // Each editor agrees with its copy: "Update" and "OK" change nothing but empty slots.
    ASSERT_TRUE(Form->ApplyViewOptions());
    EXPECT_EQ(State().ViewSettings.IpText, "10.0.0.1");
    Form->ApplyCaptureOptions();
    EXPECT_EQ(State().CaptureSettings.IpText, "192.168..1");

    // The next save writes the same file.
    QTemporaryDir second;
    SaveOptions(*Form, *Dialog, second.path().toStdString());
    // Two saves of the same state give identical files, line endings included.
    EXPECT_EQ(SavedBytes(second.filePath(QStringLiteral("quillon.opt"))), firstFile);
}

TEST_F(OptionsForms, LinesEndedByLfAloneReadAsCrLf) {
    Lines lines = DefaultLines();
    lines[0] = "test0";
    lines[3] = "OFF";
    lines[4] = "SELECT";
    lines[5] = "8080";
    lines[17] = "IO";
    lines[57] = "32";
    lines[58] = "BS2";
    WriteFile(lines, "\n");
    Load();
    const QStringList fromLf = EveryControl();
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton10->isChecked());
    EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->text(), "8080");
    EXPECT_TRUE(testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly2")->isChecked());

    // A fresh window, so nothing carries over from the LF load into the CR LF one.
    Restart();
    WriteFile(lines, "\r\n");
    Load();
    EXPECT_EQ(EveryControl(), fromLf);
}

TEST_F(OptionsForms, AnyLengthButFiftyNineLinesGivesTheDefaults) {
    Lines sixty = DefaultLines();
    // 60 lines, one too many, must be refused just like 58.
    sixty.push_back("");  // an empty 60th line
    Lines fiftyEight = DefaultLines();
    fiftyEight.pop_back();
    for (Lines lines : {sixty, fiftyEight}) {
        SCOPED_TRACE(lines.size());
        Restart();
        // This change would show if a file of the wrong length were read anyway.
        lines[2] = "OFF";  // would untick view UDP
        // Set before loading to show that falling back to the defaults changes settings but leaves
        // the edit texts alone.
        testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->setText("kept");
        LoadLines(lines);
        ExpectDefaults();
        EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->text(), "kept")
            << "the defaults leave the edit texts";
        // A wrong length is not reported; only the defaults are taken.
        EXPECT_TRUE(Messages.empty());
    }
    // No file at all.
    Restart();
    Load();
    ExpectDefaults();
}

TEST_F(OptionsForms, ProtocolKeywordsCompareExactly) {
    // Only the exact upper-case "ON" turns a protocol on; a different case, padding, "OFF" and an
    // empty line all leave it off.
    const std::pair<const char*, bool> cases[] = {{"ON", true},   {"on", false},  {" ON", false},
                                                  {"ON ", false}, {"OFF", false}, {"", false}};
    for (const auto& [keyword, on] : cases) {
        SCOPED_TRACE(keyword);
        Restart();
        Lines lines = DefaultLines();
        lines[1] = keyword;   // view TCP
        lines[29] = keyword;  // capture TCP
        LoadLines(lines);
        EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->isChecked(), on);
        EXPECT_EQ(State().ViewSettings.Tcp, on);
        EXPECT_EQ(Dialog->Filters->CheckBox1->isChecked(), on);
        EXPECT_EQ(State().CaptureSettings.Tcp, on);
        // Only the TCP lines were changed, so UDP stays on, which shows that each keyword is read
        // from its own line.
        EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox2->isChecked());
    }
}

TEST_F(OptionsForms, MemoryLineIsANumberBroughtIntoRange) {
    // Numbers are clamped to 1..256, so 0 and -5 give 1 and 300 gives 256. Text that is no number,
    // or an empty line, gives the default 10. "$20" is read as hexadecimal: 0x20 = 32.
    const std::pair<const char*, int> cases[] = {{"0", 1}, {"300", 256}, {"abc", 10}, {"$20", 32},
                                                 {"", 10}, {"-5", 1},    {"256", 256}};
    for (const auto& [text, size] : cases) {
        SCOPED_TRACE(text);
        Restart();
        Lines lines = DefaultLines();
        lines[57] = text;
        LoadLines(lines);
        EXPECT_EQ(Dialog->SpinEdit1->value(), size);
        EXPECT_EQ(State().CaptureMemoryMb, size);
    }
}

TEST_F(OptionsForms, EachBlockTakesOnlyItsOwnLines) {
    // The view and capture blocks are given opposite port modes and different addresses, to show
    // that no line is read into the wrong block.
    Lines lines = DefaultLines();
    lines[4] = "ALL";      // view: All Ports
    lines[32] = "SELECT";  // capture: Select Ports
    lines[18] = "LOCAL";
    lines[19] = "1";
    lines[20] = "2";
    lines[21] = "3";
    lines[22] = "4";
    lines[46] = "IP";
    lines[47] = "10";
    lines[48] = "20";
    lines[49] = "30";
    lines[50] = "40";
    LoadLines(lines);

    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton1->isChecked());
    EXPECT_EQ(State().ViewSettings.PortMode, PortFilterMode::AllPorts);
    EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->isEnabled());
    EXPECT_TRUE(Dialog->Filters->RadioButton2->isChecked());
    EXPECT_EQ(State().CaptureSettings.PortMode, PortFilterMode::SelectPorts);
    EXPECT_TRUE(Dialog->Filters->Edit5->isEnabled());

    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton6->isChecked());
    // In the local mode the octet lines still fill the edits, though greyed, and the view filter's
    // address is built from them.
    EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11->text(), "1");
    EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11->isEnabled());
    EXPECT_EQ(State().ViewSettings.IpText, "1.2.3.4");
    EXPECT_TRUE(Dialog->Filters->RadioButton7->isChecked());
    EXPECT_EQ(Dialog->Filters->Edit11->text(), "10")
        << "the file's octets, not the capture address";
    EXPECT_EQ(State().CaptureSettings.IpText, "10.20.30.40");
    EXPECT_EQ(State().CaptureSettings.AddressMode, AddressFilterMode::DirectIp);
}

TEST_F(OptionsForms, EmptyOctetLinesWinOverTheDirectIpFill) {
    Lines lines = DefaultLines();
    // IP mode with all four octet lines empty.
    lines[18] = "IP";
    LoadLines(lines);
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton7->isChecked());
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits()) {
        EXPECT_EQ(edit->text(), "");
        EXPECT_TRUE(edit->isEnabled());
    }
    // Four empty octets joined with dots give three dots alone.
    EXPECT_EQ(State().ViewSettings.IpText, "...");
    EXPECT_EQ(State().ViewSettings.AddressMode, AddressFilterMode::DirectIp);
}

TEST_F(OptionsForms, DirectMacSurvivesASave) {
    Lines lines = DefaultLines();
    lines[18] = "MAC";
    lines[46] = "MAC";
    const char* bytes[] = {"0A", "1B", "2C", "3D", "4E", "5F"};
    for (int i = 0; i < 6; ++i) {
        lines[static_cast<std::size_t>(23 + i)] = bytes[i];
        lines[static_cast<std::size_t>(51 + i)] = bytes[5 - i];
    }
    LoadLines(lines);
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton8->isChecked());
    // The MAC option is chosen while its button stays hidden.
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton8->isHidden());
    EXPECT_EQ(State().ViewSettings.AddressMode, AddressFilterMode::DirectMac);
    EXPECT_EQ(State().ViewSettings.MacText, "0A:1B:2C:3D:4E:5F");
    EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11->isEnabled());
    EXPECT_EQ(State().CaptureSettings.AddressMode, AddressFilterMode::DirectMac);
    EXPECT_EQ(State().CaptureSettings.MacText, "5F:4E:3D:2C:1B:0A");

    // A save writes the lines back exactly as they were loaded.
    EXPECT_EQ(SaveAndRead(), lines);
}

TEST_F(OptionsForms, AdapterLineMatchesIgnoringCaseWithoutTakingTheAdapter) {
    const std::pair<const char*, const char*> cases[] = {
        {"TEST0", "test0"}, {"Lo", "lo"}, {"nosuch", "lo"}, {"", "lo"}};
    for (const auto& [line, chosen] : cases) {
        SCOPED_TRACE(line);
        Restart();
        // The panel text shows whether the adapter change handling ran; it must not.
        Form->SetStatusPanel(0, "untouched");
        Lines lines = DefaultLines();
        lines[0] = line;
        LoadLines(lines);
        EXPECT_EQ(testing::Control<QComboBox>(*Form, "ComboBox1")->currentText(), chosen);
        EXPECT_EQ(Form->StatusPanelText(0), "untouched") << "no adapter change handling";
        EXPECT_EQ(State().CaptureAddress, (Ipv4Octets{0, 0, 0, 0}));
        // The save writes the list's own spelling, not the file's.
        EXPECT_EQ(SaveAndRead()[0], chosen) << "the list's spelling";
    }

    // An empty list chooses nothing, and nothing is saved for it.
    Restart();
    // Empty adapter list: nothing can be selected, and an empty first line is saved.
    Form->FillAdapterList({});
    LoadLines(DefaultLines());
    EXPECT_EQ(testing::Control<QComboBox>(*Form, "ComboBox1")->currentIndex(), -1);
    EXPECT_EQ(SaveAndRead()[0], "");
    EXPECT_TRUE(Messages.empty());
}

TEST_F(OptionsForms, AFirstStartSelectsTheDefaultRoutesAdapterAndAValidFileKeepsItsChoice) {
    const auto adapter = [](const char* name, const char* address, bool loopback = false) {
        InterfaceInfo info = testing::Interface(name, address);
        info.Up = true;
        info.Loopback = loopback;
        return info;
    };
    // lo is the loopback adapter; eth0 and wlan0 are up, and each round decides which of them
    // holds the default route.
    const std::vector<InterfaceInfo> adapters = {adapter("lo", "127.0.0.1", true),
                                                 adapter("eth0", "198.18.0.2"),
                                                 adapter("wlan0", "198.18.1.2")};
    Lines fiftyEight = DefaultLines();
    fiftyEight.pop_back();
    Lines missingAdapter = DefaultLines();
    missingAdapter[0] = "nosuch";
    struct Start {
        const char* What;
        std::optional<Lines> File;
        std::vector<std::string> Routes;
        const char* Chosen;
        const char* Panel0;  // status panel 0 afterwards
    };
    // Without a file, the adapter with the default route is chosen and its address shown. A file
    // of the wrong length with no routes still picks a non-loopback adapter, eth0. A valid file
    // naming a missing adapter leaves lo selected and the panel untouched.
    const Start starts[] = {
        {"no options file", std::nullopt, {"wlan0"}, "wlan0", "Local machine IP 198.18.1.2"},
        {"a file that is not 59 lines long", fiftyEight, {}, "eth0", "Local machine IP 198.18.0.2"},
        {"a valid file naming an adapter that is gone",
         missingAdapter,
         {"wlan0"},
         "lo",
         "untouched"},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.What);
        Restart();
        Form->FillAdapterList(adapters, start.Routes);
        Form->SetStatusPanel(0, "untouched");
        QFile::remove(FilePath());
        if (start.File)
            WriteFile(*start.File);
        Load();
        EXPECT_EQ(testing::Control<QComboBox>(*Form, "ComboBox1")->currentText(), start.Chosen);
        EXPECT_EQ(Form->StatusPanelText(0), start.Panel0);
        EXPECT_TRUE(Messages.empty());
    }
    // Loopback alone is still an adapter to offer.
    Restart();
    QFile::remove(FilePath());
    Form->FillAdapterList({adapter("lo", "127.0.0.1", true)});
    // With only loopback present it is selected, and this time the adapter change runs, so the
    // capture address becomes lo's.
    Load();
    EXPECT_EQ(testing::Control<QComboBox>(*Form, "ComboBox1")->currentText(), "lo");
    EXPECT_EQ(State().CaptureAddress, (Ipv4Octets{127, 0, 0, 1}));
}

TEST_F(OptionsForms, NoDiskFlushMarkerWithAndWithoutTheFile) {
    // All four combinations of the marker file and the options file.
    for (const bool marker : {false, true}) {
        for (const bool file : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "marker " << marker << " file " << file);
            Restart();
            QFile::remove(FilePath());
            QFile::remove(Dir.filePath(QStringLiteral("nodiskflush")));
            if (marker) {
                QFile touch(Dir.filePath(QStringLiteral("nodiskflush")));
                ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
            }
            if (file)
                WriteFile(DefaultLines());
            // Set to the opposite of the expected result, to prove that loading sets it: the
            // marker turns disk flushing off, whether or not the options file exists.
            State().DiskFlush = marker;
            Load();
            EXPECT_EQ(State().DiskFlush, !marker);
        }
    }
}

TEST_F(OptionsForms, UnknownKeywordsSelectNothingAndSaveAsTheDefaults) {
    Lines lines = DefaultLines();
    // Keywords are compared exactly, so the lower-case "both" and "ms" are as unknown as
    // "SIDEWAYS".
    lines[17] = "SIDEWAYS";
    lines[45] = "both";
    lines[58] = "ms";
    LoadLines(lines);
    for (QRadioButton* button :
         {testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton3,
          testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton4,
          testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton5,
          testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton9,
          testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton10,
          Dialog->Filters->RadioButton3, Dialog->Filters->RadioButton4,
          Dialog->Filters->RadioButton5, Dialog->Filters->RadioButton9,
          Dialog->Filters->RadioButton10})
        EXPECT_FALSE(button->isChecked()) << button->objectName().toStdString();
    // No direction button is checked, yet the settings hold the default direction, All.
    EXPECT_EQ(State().ViewSettings.Direction, FilterDirection::All);
    EXPECT_EQ(State().CaptureSettings.Direction, FilterDirection::All);
    // An unknown type keyword leaves every output entry of the menu unchecked.
    for (const QAction* entry : {testing::Control<QAction>(*Form, "ToMemory1"),
                                 testing::Control<QAction>(*Form, "BinaryTypeAddEthrehead1"),
                                 testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly2"),
                                 testing::Control<QAction>(*Form, "ASCIIType2")})
        EXPECT_FALSE(entry->isChecked());

    // Saved so that the next start reads the file instead of falling back to the defaults.
    const Lines saved = SaveAndRead();
    ASSERT_EQ(saved.size(), 59u);
    EXPECT_EQ(saved[17], "BOTH");
    EXPECT_EQ(saved[45], "BOTH");
    EXPECT_EQ(saved[58], "MS");
}

TEST_F(OptionsForms, UnreadableFileIsReportedAndTheDefaultsTaken) {
    // A FIFO in place of the options file makes it exist but unusable as the options file.
    ASSERT_EQ(::mkfifo(FilePath().toLocal8Bit().constData(), 0600), 0);
    // Changed first, so that the defaults check below shows the load put it back.
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->setChecked(false);
    Load();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains(QStringLiteral("quillon.opt")));
    EXPECT_EQ(Messages[0].Caption, "Quillon");
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    // After the error the defaults are taken, as with a file of the wrong length.
    ExpectDefaults();
}

// Typing limits are for typing: a line longer than its edit allows, or with bytes above 127,
// reaches the edit and the filter whole and is saved back byte for byte.
TEST_F(OptionsForms, EveryLineReachesItsEditWholeAndIsSavedBackByteForByte) {
    struct Case {
        const char* what;
        // Counted from 1, as in the file; converted with c.line - 1 below.
        std::size_t line;  // 1-based
        std::string text;
        std::function<QLineEdit*()> edit;
        std::function<void()> expectSettings;
    };
    const Case cases[] = {
        {"view port 000080 stays port 80, not 8", 6, "000080",
         [&] { return testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5; },
         [&] { EXPECT_EQ(State().ViewSettings.Ports[0], 80); }},
        {"capture port 100000 stays out of range, not 10000", 34, "100000",
         [&] { return Dialog->Filters->Edit5; },
         [&] { EXPECT_EQ(State().CaptureSettings.Ports[0], 100000); }},
        {"view octet 1234 matches nothing, not 123", 20, "1234",
         [&] { return testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11; },
         [&] { EXPECT_EQ(State().ViewSettings.IpText, "1234.168.0.7"); }},
        {"capture octet 1234", 48, "1234", [&] { return Dialog->Filters->Edit11; },
         [&] { EXPECT_EQ(State().CaptureSettings.IpText, "1234.168.0.7"); }},
        {"view byte 0xE9 is one byte", 24, "\xE9",
         [&] { return testing::Control<FilterEditor>(*Form, "TabControl3")->Edit21; },
         [&] { EXPECT_EQ(State().ViewSettings.MacBytes[0], "\xE9"); }},
        {"capture bytes 0xE9 0xFF 0x80", 52, "\xE9\xFF\x80",
         [&] { return Dialog->Filters->Edit21; },
         [&] { EXPECT_EQ(State().CaptureSettings.MacBytes[0], "\xE9\xFF\x80"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Lines lines = DefaultLines();
        lines[19] = lines[47] = "192";
        lines[20] = lines[48] = "168";
        lines[21] = lines[49] = "0";
        lines[22] = lines[50] = "7";
        lines[c.line - 1] = c.text;
        LoadLines(lines);
        // Each byte is read as one Latin-1 character, so 0xE9 stays a single character instead of
        // being decoded as UTF-8.
        EXPECT_EQ(c.edit()->text(),
                  QString::fromLatin1(c.text.data(), static_cast<qsizetype>(c.text.size())));
        c.expectSettings();
        EXPECT_EQ(SaveAndRead(), lines);
    }
}

TEST_F(OptionsForms, PuttingTheSettingsBackShowsThemWhole) {
    Lines lines = DefaultLines();
    lines[4] = lines[32] = "SELECT";
    // 100000 and 1234 are longer than the port and octet edits accept when typed.
    lines[5] = lines[33] = "100000";
    lines[18] = lines[46] = "IP";
    lines[19] = lines[47] = "1234";
    LoadLines(lines);
    // Editing texts are cleared and then reverted, so that the stored settings alone must bring
    // the whole values back.
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->setText(QString());
    Dialog->Filters->Edit11->setText(QString());
    Form->RevertViewOptions();
    Form->RevertCaptureOptions();
    for (QLineEdit* edit :
         {testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5, Dialog->Filters->Edit5})
        EXPECT_EQ(edit->text(), "100000") << edit->objectName().toStdString();
    for (QLineEdit* edit :
         {testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11, Dialog->Filters->Edit11})
        EXPECT_EQ(edit->text(), "1234") << edit->objectName().toStdString();

    // Typing still stops at the limit.
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit6->setFocus();
    // Edit6 holds no long text, so its limit of five characters still cuts the seven typed
    // characters off.
    QTest::keyClicks(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit6, "1234567");
    EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit6->text(), "12345");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->selectAll();
    // Typing "1" over the selected long text replaces it; the next characters then stop at five.
    QTest::keyClicks(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5, "1");
    QTest::keyClicks(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5, "2345678");
    EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->text(), "12345")
        << "a long loaded text lifts the limit only for itself";
    // Leaving an edit rewrites its number; the limit comes back with the shorter text.
    SetEditTextUncut(Dialog->Filters->Edit6, "000443");
    // Leaving the edit writes the number without its leading zeros; with the shorter text the
    // limit of 5 applies again.
    Dialog->Filters->Edit5Exit(Dialog->Filters->Edit6);
    EXPECT_EQ(Dialog->Filters->Edit6->text(), "443");
    EXPECT_EQ(Dialog->Filters->Edit6->maxLength(), 5);
}

TEST_F(OptionsForms, AFileThatCannotBeReadIsNotOverwrittenAtTheEnd) {
    ASSERT_EQ(::mkfifo(FilePath().toLocal8Bit().constData(), 0600), 0);
    // The result tells the end-of-run save not to replace the unreadable file.
    const OptionsFileAtEnd atEnd = Load();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains(QStringLiteral("left as it is")))
        << Messages[0].Text.toStdString();
    // Passing atEnd makes the save skip the file and add no second message.
    SaveOptions(*Form, *Dialog, DirPath(), atEnd);
    EXPECT_EQ(Messages.size(), 1u) << "said once";
    struct stat info {};
    ASSERT_EQ(::lstat(FilePath().toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left as it was";
}

TEST_F(OptionsForms, FailedSaveIsReported) {
    Load();
    // The directory does not exist, so the save fails, returns false and reports it in one error
    // box owned by the main window.
    EXPECT_FALSE(SaveOptions(*Form, *Dialog, DirPath() + "missing/"));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].Text.contains(QStringLiteral("quillon.opt")));
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    EXPECT_EQ(Messages[0].Owner, Form.get());
}

TEST_F(OptionsForms, FailedSaveAtAnUnattendedEndIsToldOnTheErrorOutputWithoutABox) {
    Load();
    ::testing::internal::CaptureStderr();
    // ErrorOutput sends the failure to standard error instead of a box; the text names the full
    // path and is followed by the reason.
    const bool saved = SaveOptions(*Form, *Dialog, DirPath() + "missing/",
                                   OptionsFileAtEnd::Replace, SaveFailureReport::ErrorOutput);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(Messages.empty()) << "nobody may be there to answer a box";
    EXPECT_NE(
        errors.find("quillon: Cannot save the options file " + DirPath() + "missing/quillon.opt: "),
        std::string::npos)
        << errors;
}

TEST_F(OptionsForms, FilterOptionsEntryOpensTheDialog) {
    Load();
    // Unticked before the dialog opens, so Cancel must tick it again.
    Dialog->Filters->CheckBox2->setChecked(false);  // pending, put back by "Cancel"
    bool shown = false;
    // Runs once the dialog's own event loop is going: it records that the dialog is shown, then
    // presses BitBtn2 to close it.
    QTimer::singleShot(0, Dialog.get(), [&] {
        shown = Dialog->isVisible();
        Dialog->BitBtn2->click();
    });
    // The trigger returns only after the dialog has closed, so the checks below see its state
    // after Cancel.
    testing::Control<QAction>(*Form, "Options2")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_TRUE(Dialog->Filters->CheckBox2->isChecked());
}

}  // namespace
}  // namespace quillon
