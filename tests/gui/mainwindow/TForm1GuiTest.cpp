// The main window's regions, their initial state, the lower panels, the font, the menu and the
// status bar.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "gui/widgets/WindowFonts.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using TForm1Layout = testing::MainWindowTest;

// Finds a descendant of any depth by object name. A missing control is recorded as a non-fatal
// failure that names it, and the function returns nullptr without ending the test.
template <typename T>
T* Find(QObject* form, const char* name) {
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no control " << name;
    return found;
}

// Reads the horizontal header text from the view's model for each column, in column order. The
// view must have a model.
QStringList HeaderCaptions(QTableView* view) {
    QStringList captions;
    for (int column = 0; column < view->model()->columnCount(); ++column)
        captions.push_back(view->model()->headerData(column, Qt::Horizontal).toString());
    return captions;
}

// The expected size is the larger of the minimum size and 640 x 480 scaled to the window's font.
// The minimum itself must be at least 640 x 480 and at least the minimum size hint.
TEST_F(TForm1Layout, WindowAndAdapterBar) {
    EXPECT_EQ(Form->windowTitle(), "Quillon for 2000");
    // 640 x 480 scaled to the window's font, and never smaller than 640 x 480 nor than its
    // controls need.
    EXPECT_EQ(Form->width(), std::max(Form->minimumWidth(), ScaledWidth(640, Form->font())));
    EXPECT_EQ(Form->height(), std::max(Form->minimumHeight(), ScaledWidth(480, Form->font())));
    EXPECT_GE(Form->minimumWidth(), 640);
    EXPECT_GE(Form->minimumHeight(), 480);
    EXPECT_GE(Form->minimumWidth(), Form->minimumSizeHint().width());
    EXPECT_EQ(Form->font().family(), "Terminal");
    EXPECT_EQ(Form->font().pixelSize(), 15);

    EXPECT_EQ(Find<QFrame>(Form.get(), "Panel1")->height(), 33);
    EXPECT_EQ(Find<QLabel>(Form.get(), "Label3")->text(), "Select Adapter");
    auto* combo = Find<QComboBox>(Form.get(), "ComboBox1");
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(combo->width(), ScaledWidth(245, combo->font()));
    // The combo is expected to hold three entries. The third is checked by its caption exactly as
    // it stands.
    EXPECT_EQ(combo->currentIndex(), -1) << "no adapter is chosen before the options say so";
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), "Unknwon adapter(2)");
    auto* start = Find<QPushButton>(Form.get(), "Button1");
    auto* stop = Find<QPushButton>(Form.get(), "Button2");
    EXPECT_EQ(start->text(), "Capture Start");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(stop->text(), "Capture Stop");
    EXPECT_FALSE(stop->isEnabled());
    auto* broadcast = Find<QCheckBox>(Form.get(), "CheckBox5");
    EXPECT_EQ(broadcast->text(), "Get BroadCast");
    EXPECT_TRUE(broadcast->isHidden());
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4"}) {
        auto* edit = Find<QLineEdit>(Form.get(), name);
        EXPECT_TRUE(edit->isHidden()) << name;
        // toInt's ok flag only says the text parses as an int. So "300" or "-1" would pass, and
        // empty text would fail.
        bool number = false;
        edit->text().toInt(&number);
        EXPECT_TRUE(number) << name << " holds an octet of the host's address";
    }
    EXPECT_EQ(Find<QSplitter>(Form.get(), "Splitter1")->handleWidth(), 6);
    EXPECT_TRUE(Find<QTimer>(Form.get(), "Timer1")->isActive());
    // Timer1 runs from construction with a 1000 ms interval, the tick the supervision tests call
    // by hand.
    EXPECT_EQ(Find<QTimer>(Form.get(), "Timer1")->interval(), 1000);
}

// ShowUser(1000) keeps the plain title and ShowUser(0) appends the root note. After a capture
// expression is set, the root note must stay right after the name and the expression must end the
// title. Going back to 1000 must remove every mention of root.
TEST_F(TForm1Layout, TheTitleSaysWhenTheWindowRunsAsRoot) {
    Form->ShowUser(1000);
    EXPECT_EQ(Form->windowTitle(), "Quillon for 2000");
    Form->ShowUser(0);
    EXPECT_EQ(Form->windowTitle(),
              "Quillon for 2000 - running as root; the capture helper lets "
              "your own user capture instead");
    // It stays when the title names the expressions in force.
    Form->SetCaptureExpression("tcp port 443");
    EXPECT_TRUE(Form->windowTitle().startsWith("Quillon for 2000 - running as root;"))
        << Form->windowTitle().toStdString();
    EXPECT_TRUE(Form->windowTitle().endsWith("capture: tcp port 443"))
        << Form->windowTitle().toStdString();
    Form->ShowUser(1000);
    EXPECT_FALSE(Form->windowTitle().contains("root")) << Form->windowTitle().toStdString();
}

// The ten captions come in this order. Each section must be at least the scaled layout width and
// at least its own size hint, so a caption wider than the layout width widens its column. The list
// starts with no rows.
TEST_F(TForm1Layout, PacketListColumns) {
    auto* list = Find<QTableView>(Form.get(), "ListView2");
    EXPECT_EQ(HeaderCaptions(list),
              QStringList({"In", "Out", "No", "Time(ms)", "Protocol", "Source IP", "Dest. IP",
                           "S-Port", "D-Port", "Length"}));
    // The laid-out widths scaled to the list's font, or wider for the caption.
    const int widths[] = {20, 20, 45, 90, 60, 110, 110, 50, 50, 50};
    for (int column = 0; column < 10; ++column) {
        const int width = list->horizontalHeader()->sectionSize(column);
        EXPECT_GE(width, ScaledWidth(widths[column], list->font())) << column;
        EXPECT_GE(width, list->horizontalHeader()->sectionSizeHint(column)) << column;
    }
    EXPECT_TRUE(list->horizontalHeader()->sectionsClickable()) << "a header click sorts";
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->model()->rowCount(), 0);
}

// The lower area sits inside Splitter1. Three 22-pixel-high buttons must show their captions
// whole, and only Packet Stream starts down with only its panel shown. The dump and information
// lists are checked for captions, minimum widths and the dump's own font.
TEST_F(TForm1Layout, LowerAreaOpensOnThePacketStream) {
    EXPECT_EQ(Find<QFrame>(Form.get(), "Panel3")->parentWidget(),
              testing::Control<QSplitter>(*Form, "Splitter1"));
    EXPECT_EQ(Find<QFrame>(Form.get(), "Panel5")->height(), 25);
    const struct {
        const char* Name;
        const char* Caption;
        bool Down;
    } buttons[] = {{"SpeedButton1", "Packet Stream", true},
                   {"SpeedButton2", "Packet Information", false},
                   {"SpeedButton3", "View Options", false}};
    for (const auto& b : buttons) {
        auto* button = Find<QToolButton>(Form.get(), b.Name);
        EXPECT_EQ(button->text(), b.Caption);
        EXPECT_EQ(button->isChecked(), b.Down) << b.Name;
        EXPECT_EQ(button->height(), 22) << b.Name;
        EXPECT_GE(button->width(), ScaledWidth(129, button->font())) << b.Name;
        EXPECT_GE(button->width(), button->sizeHint().width()) << b.Name << " cuts its caption";
    }
    EXPECT_EQ(testing::Control<QToolButton>(*Form, "SpeedButton3")->font().pixelSize(), 13);
    EXPECT_FALSE(Find<QFrame>(Form.get(), "TabControl2")->isHidden());
    EXPECT_TRUE(Find<QFrame>(Form.get(), "TabControl1")->isHidden());
    EXPECT_TRUE(Find<QFrame>(Form.get(), "TabControl3")->isHidden());

    auto* dump = Find<QTableView>(Form.get(), "ListView1");
    QStringList dumpCaptions{"Address"};
    // arg(i, 2, 16, '0') pads to two base-16 digits; for example 10 gives "0a", which toUpper
    // turns into "0A". Together with Address and ASCII this makes 18 columns.
    for (int i = 0; i < 16; ++i)
        dumpCaptions.push_back(QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper());
    dumpCaptions.push_back("ASCII");
    EXPECT_EQ(HeaderCaptions(dump), dumpCaptions);
    EXPECT_GE(dump->horizontalHeader()->sectionSize(0), ScaledWidth(70, dump->font()));
    // Section 9 is the byte column captioned 08, because section 0 is Address. Section 17 is
    // ASCII.
    EXPECT_GE(dump->horizontalHeader()->sectionSize(9), ScaledWidth(24, dump->font()));
    EXPECT_GE(dump->horizontalHeader()->sectionSize(17), ScaledWidth(150, dump->font()));
    EXPECT_EQ(dump->font().family(), "Terminal");
    EXPECT_EQ(dump->font().pixelSize(), 13);
    EXPECT_EQ(Find<QFrame>(Form.get(), "Panel4")->height(), 19);
    auto* dataOnly = Find<QCheckBox>(Form.get(), "CheckBox4");
    EXPECT_EQ(dataOnly->text(), "View Data Only");
    EXPECT_FALSE(dataOnly->isChecked());
    EXPECT_EQ(Find<QPushButton>(Form.get(), "Button3")->text(), "ASCII View");

    auto* info = Find<QTableView>(Form.get(), "ListView3");
    EXPECT_EQ(HeaderCaptions(info), QStringList({"Data Name", "Description"}));
    EXPECT_GE(info->horizontalHeader()->sectionSize(0), ScaledWidth(150, info->font()));
    EXPECT_TRUE(info->horizontalHeader()->stretchLastSection());
}

// Each box's y and height must match the layout exactly, while x and width must be at least the
// scaled values and wide enough for the title. Every choice must sit wholly inside its own box,
// and the edit fields carry their length limits. Update, Redo and the progress bar are checked for
// place and range.
TEST_F(TForm1Layout, ViewOptionsPanelControls) {
    const struct {
        const char* Name;
        const char* Caption;
        QRect Geometry;
    } boxes[] = {{"GroupBox1", "View select protocols", {8, 8, 177, 41}},
                 {"GroupBox3", "View select descriptions", {8, 57, 177, 80}},
                 {"GroupBox2", "View select ports", {193, 8, 400, 68}},
                 {"GroupBox4", "View select IP Address", {193, 80, 352, 57}}};
    for (const auto& b : boxes) {
        auto* box = Find<QGroupBox>(Form.get(), b.Name);
        EXPECT_EQ(box->title(), b.Caption);
        // Places and widths scaled to the panel's font; heights as laid out; the title whole.
        EXPECT_EQ(box->y(), b.Geometry.y()) << b.Name;
        EXPECT_EQ(box->height(), b.Geometry.height()) << b.Name;
        EXPECT_GE(box->x(), ScaledWidth(b.Geometry.x(), box->font())) << b.Name;
        EXPECT_GE(box->width(), ScaledWidth(b.Geometry.width(), box->font())) << b.Name;
        EXPECT_GE(box->width(), box->minimumSizeHint().width()) << b.Name << " cuts its title";
        EXPECT_EQ(box->parentWidget(), testing::Control<FilterEditor>(*Form, "TabControl3"));
    }
    const struct {
        const char* Name;
        const char* Caption;
        const char* Box;
    } choices[] = {{"CheckBox1", "TCP", "GroupBox1"},
                   {"CheckBox2", "UDP", "GroupBox1"},
                   {"CheckBox3", "ICMP", "GroupBox1"},
                   {"RadioButton3", "All", "GroupBox3"},
                   {"RadioButton9", "Through", "GroupBox3"},
                   {"RadioButton4", "Input", "GroupBox3"},
                   {"RadioButton5", "Output", "GroupBox3"},
                   {"RadioButton10", "Input / Output", "GroupBox3"},
                   {"RadioButton1", "All Ports", "GroupBox2"},
                   {"RadioButton2", "Select Ports", "GroupBox2"},
                   {"RadioButton6", "Local", "GroupBox4"},
                   {"RadioButton7", "Direct IP", "GroupBox4"},
                   {"RadioButton8", "Direct Mac", "GroupBox4"}};
    for (const auto& c : choices) {
        auto* button = Find<QAbstractButton>(Form.get(), c.Name);
        EXPECT_EQ(button->text(), c.Caption);
        EXPECT_EQ(button->parentWidget()->objectName(), c.Box) << c.Name;
        EXPECT_GE(button->width(), button->sizeHint().width()) << c.Name << " cuts its caption";
        // rect() is in the parent's own coordinates, the same ones as the child's geometry(). So
        // contains() checks that the button lies wholly inside its box.
        EXPECT_TRUE(button->parentWidget()->rect().contains(button->geometry())) << c.Name;
    }
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"})
        EXPECT_TRUE(Find<QCheckBox>(Form.get(), name)->isChecked()) << name;
    EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton8->isEnabled());
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton8->isHidden());

    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->PortEdits()) {
        EXPECT_EQ(edit->maxLength(), 5);
        EXPECT_GE(edit->width(), ScaledWidth(41, edit->font()));
        EXPECT_EQ(edit->parentWidget(),
                  testing::Control<FilterEditor>(*Form, "TabControl3")->GroupBox2);
    }
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits()) {
        EXPECT_EQ(edit->maxLength(), 3);
        EXPECT_GE(edit->width(), ScaledWidth(30, edit->font()));
        EXPECT_EQ(edit->parentWidget(),
                  testing::Control<FilterEditor>(*Form, "TabControl3")->GroupBox4);
    }
    // The MAC fields must be both disabled and hidden, like the Direct Mac choice above.
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->MacEdits()) {
        EXPECT_EQ(edit->maxLength(), 2);
        EXPECT_FALSE(edit->isEnabled());
        EXPECT_TRUE(edit->isHidden());
    }
    auto* update = Find<QPushButton>(Form.get(), "BitBtn1");
    EXPECT_EQ(update->text(), "Update");
    EXPECT_EQ(update->y(), 88);
    EXPECT_GE(update->x(), ScaledWidth(552, update->font()));
    EXPECT_GE(update->width(), ScaledWidth(75, update->font()));
    EXPECT_GT(update->x(),
              testing::Control<FilterEditor>(*Form, "TabControl3")->GroupBox4->geometry().right())
        << "beside the address box";
    EXPECT_TRUE(update->isDefault());
    EXPECT_FALSE(update->icon().isNull());
    auto* redo = Find<QPushButton>(Form.get(), "BitBtn2");
    EXPECT_EQ(redo->text(), "Redo");
    // translated(0, 32) keeps x, width and height and adds 32 to y. With Update at y 88, Redo must
    // sit at y 120.
    EXPECT_EQ(redo->geometry(), update->geometry().translated(0, 32));
    auto* progress = Find<QProgressBar>(Form.get(), "ProgressBar1");
    EXPECT_EQ(progress->y(), 144);
    EXPECT_GE(progress->width(), ScaledWidth(177, progress->font()));
    // The boxes of the left column stand clear of those on the right.
    EXPECT_LT(testing::Control<FilterEditor>(*Form, "TabControl3")->GroupBox3->geometry().right(),
              testing::Control<FilterEditor>(*Form, "TabControl3")->GroupBox4->x());
    EXPECT_LT(testing::Control<FilterEditor>(*Form, "TabControl3")->GroupBox1->geometry().right(),
              testing::Control<FilterEditor>(*Form, "TabControl3")->GroupBox2->x());
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);
}

// The bar has no size grip and is a child of Panel3. Panel widths are floors of 180, 140, 140, 150
// and 50, scaled. right starts at -1 so panel 0 may begin at x 0, and each later panel must start
// past the previous right edge. Setting text on panel 4 must have no effect.
TEST_F(TForm1Layout, StatusBarHasFiveFixedPanels) {
    auto* bar = Find<QStatusBar>(Form.get(), "StatusBar1");
    EXPECT_FALSE(bar->isSizeGripEnabled());
    EXPECT_EQ(bar->parentWidget(), testing::Control<QFrame>(*Form, "Panel3"));
    const int widths[] = {180, 140, 140, 150, 50};
    int right = -1;
    for (int panel = 0; panel < 5; ++panel) {
        auto* label = bar->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(panel));
        ASSERT_NE(label, nullptr);
        EXPECT_GE(label->width(), ScaledWidth(widths[panel], label->font()));
        EXPECT_GT(label->x(), right) << "panel " << panel << " lies over the one before";
        right = label->geometry().right();
    }
    EXPECT_EQ(Form->StatusPanelText(0), "Local machine IP ");
    for (int panel = 1; panel < 5; ++panel)
        EXPECT_EQ(Form->StatusPanelText(panel), "") << "no text until the first capture starts";
    Form->SetStatusPanel(4, "x");
    EXPECT_EQ(Form->StatusPanelText(4), "") << "panel 4 stays empty";
}

// Action captions are compared as stored, with the ampersand in "E&xit" and each spelling exactly
// as it stands.
TEST_F(TForm1Layout, MenuEntries) {
    const struct {
        const char* Name;
        const char* Caption;
    } entries[] = {{"BinaryType1", "Binary type(Add Etherhead)"},
                   {"BinaryTypeDatasectiononly1", "Binary type(Data section only)"},
                   {"ASCIItype1", "ASCII type"},
                   {"Exit1", "E&xit"},
                   {"Options2", "Filter Options"},
                   {"Itisntsavedinthefile1", "It isn't saved in the file."},
                   {"Capturestoptosavepacketstream1", "Save data with Binary type"},
                   {"Capturestoptosavepacketstream2", "Save data with ASCII dump type"},
                   {"ToMemory1", "To Memory"},
                   {"BinaryTypeAddEthrehead1", "Binary Type(Add Ethrehead)"},
                   {"BinaryTypeDatasectiononly2", "Binary Type(Data section only)"},
                   {"ASCIIType2", "ASCII type"},
                   {"Version1", "Version"},
                   {"Debug1", "Debug"},
                   {"Change1", "Change"}};
    for (const auto& e : entries)
        EXPECT_EQ(Find<QAction>(Form.get(), e.Name)->text(), e.Caption);
    // The captions as the user reads them; the menus of the bar each have an access key.
    const struct {
        const char* Name;
        const char* Caption;
        const char* AccessKey;
    } menus[] = {
        {"File1", "File", "Alt+F"},           {"Savepacketstream1", "Select Stream Data", ""},
        {"Options1", "Options", "Alt+O"},     {"Savestreamoptions1", "Save stream options", ""},
        {"CaptureMode1", "Capture Mode", ""}, {"ToFile1", "To File", ""},
        {"About1", "About", "Alt+A"},         {"Font1", "Font", "Alt+N"},
    };
    // Each menu title with every '&' removed must equal the caption. The mnemonic must give the
    // Alt sequence named in the table, or an empty one where the title has no '&'.
    for (const auto& m : menus) {
        const QString title = Find<QMenu>(Form.get(), m.Name)->title();
        EXPECT_EQ(QString(title).remove(QLatin1Char('&')), m.Caption);
        // QKeySequence::mnemonic returns the Alt+letter for the character after '&', or an empty
        // sequence when there is none; an empty sequence turns into "".
        EXPECT_EQ(QKeySequence::mnemonic(title).toString(), m.AccessKey) << m.Name;
    }
    EXPECT_EQ(
        QKeySequence::mnemonic(testing::Control<QAction>(*Form, "Statistics1")->text()).toString(),
        "Alt+S");
    EXPECT_TRUE(Find<QAction>(Form.get(), "N2")->isSeparator());
    EXPECT_FALSE(testing::Control<QMenu>(*Form, "Savestreamoptions1")->menuAction()->isVisible());
    EXPECT_TRUE(testing::Control<QAction>(*Form, "Itisntsavedinthefile1")->isChecked());
    for (QAction* mode : {testing::Control<QAction>(*Form, "ToMemory1"),
                          testing::Control<QAction>(*Form, "BinaryTypeAddEthrehead1"),
                          testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly2"),
                          testing::Control<QAction>(*Form, "ASCIIType2")}) {
        EXPECT_TRUE(mode->isCheckable());
        EXPECT_FALSE(mode->isChecked()) << "no capture mode is checked before the options load";
    }
    EXPECT_FALSE(testing::Control<QMenu>(*Form, "ToFile1")->menuAction()->isChecked());
}

TEST_F(TForm1Layout, CaptureModeEntriesFormOneGroup) {
    // With no entry checked, ReadCaptureMode falls back to Memory.
    Form->ReadCaptureMode();
    EXPECT_EQ(State().CaptureMode, CaptureMode::Memory) << "none checked reads as memory";
    const struct {
        QAction* Entry;
        CaptureMode Mode;
    } entries[] = {
        {testing::Control<QAction>(*Form, "BinaryTypeAddEthrehead1"), CaptureMode::BinaryFull},
        {testing::Control<QAction>(*Form, "ASCIIType2"), CaptureMode::Ascii},
        {testing::Control<QAction>(*Form, "BinaryTypeDatasectiononly2"),
         CaptureMode::BinaryDataOnly},
        {testing::Control<QAction>(*Form, "ToMemory1"), CaptureMode::Memory}};
    for (const auto& e : entries) {
        // Each entry is triggered twice. Afterwards exactly one of the four may be checked, and it
        // must be this entry, so a second click never unchecks it.
        e.Entry->trigger();
        e.Entry->trigger();  // a second click keeps it checked
        Form->ReadCaptureMode();
        EXPECT_EQ(State().CaptureMode, e.Mode);
        // This counts checked entries across all four, so an entry left checked by an earlier step
        // would fail the exactly-one check.
        int checked = 0;
        for (const auto& other : entries)
            checked += other.Entry->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1);
        EXPECT_TRUE(e.Entry->isChecked());
    }
    // Checked by other means, the later entry of the menu wins.
    testing::Control<QAction>(*Form, "ToMemory1")->setChecked(true);
    testing::Control<QAction>(*Form, "ASCIIType2")->setChecked(true);
    Form->ReadCaptureMode();
    EXPECT_EQ(State().CaptureMode, CaptureMode::Ascii);
}

// --- Lower panels ---

struct PanelState {
    // The three flags, in order, are stream, information and options. One value describes both
    // which panel is shown and which button is down, so each step checks both against one
    // expectation.
    bool Stream, Information, Options;
};

// isHidden reports whether the widget itself was hidden, not its ancestors, so the result does not
// depend on the window's own visibility.
PanelState Shown(const TForm1& form) {
    return {!testing::Control<QFrame>(form, "TabControl2")->isHidden(),
            !testing::Control<QFrame>(form, "TabControl1")->isHidden(),
            !testing::Control<FilterEditor>(form, "TabControl3")->isHidden()};
}

PanelState Down(const TForm1& form) {
    return {testing::Control<QToolButton>(form, "SpeedButton1")->isChecked(),
            testing::Control<QToolButton>(form, "SpeedButton2")->isChecked(),
            testing::Control<QToolButton>(form, "SpeedButton3")->isChecked()};
}

// Field-by-field equality, because the aggregate has no comparison of its own. The tests use it
// inside EXPECT_TRUE, so a failure reports the button name and not the flags.
bool operator==(PanelState a, PanelState b) {
    return a.Stream == b.Stream && a.Information == b.Information && a.Options == b.Options;
}

// Each button is clicked twice. The second click must leave the same button down and the same
// panel shown, so a down button never toggles back up.
TEST_F(TForm1Layout, EachButtonShowsItsPanelAndStaysDown) {
    ShowWindow();
    const struct {
        QToolButton* Button;
        PanelState State;
    } steps[] = {{testing::Control<QToolButton>(*Form, "SpeedButton2"), {false, true, false}},
                 {testing::Control<QToolButton>(*Form, "SpeedButton2"), {false, true, false}},
                 {testing::Control<QToolButton>(*Form, "SpeedButton3"), {false, false, true}},
                 {testing::Control<QToolButton>(*Form, "SpeedButton3"), {false, false, true}},
                 {testing::Control<QToolButton>(*Form, "SpeedButton1"), {true, false, false}},
                 {testing::Control<QToolButton>(*Form, "SpeedButton1"), {true, false, false}}};
    for (const auto& step : steps) {
        QTest::mouseClick(step.Button, Qt::LeftButton);
        EXPECT_TRUE(Shown(*Form) == step.State) << step.Button->objectName().toStdString();
        EXPECT_TRUE(Down(*Form) == step.State) << step.Button->objectName().toStdString();
    }
}

// A right-button press alone must switch the panel before any release. A left press also switches
// on press. After release the down state must match the shown panel.
TEST_F(TForm1Layout, PanelChangesWhenAnyMouseButtonGoesDown) {
    ShowWindow();
    QTest::mousePress(testing::Control<QToolButton>(*Form, "SpeedButton2"), Qt::RightButton);
    EXPECT_TRUE(Shown(*Form) == (PanelState{false, true, false}));
    QTest::mouseRelease(testing::Control<QToolButton>(*Form, "SpeedButton2"), Qt::RightButton);
    QTest::mousePress(testing::Control<QToolButton>(*Form, "SpeedButton3"), Qt::LeftButton);
    EXPECT_TRUE(Shown(*Form) == (PanelState{false, false, true}));
    QTest::mouseRelease(testing::Control<QToolButton>(*Form, "SpeedButton3"), Qt::LeftButton);
    EXPECT_TRUE(Down(*Form) == (PanelState{false, false, true}));
}

// The window is activated and the test waits for it, so focus moves inside an active window.
// Opening View Options must move focus from the packet list to Update.
TEST_F(TForm1Layout, ViewOptionsPutsTheFocusOnUpdate) {
    ShowWindow();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    testing::Control<QTableView>(*Form, "ListView2")->setFocus();
    QTest::mouseClick(testing::Control<QToolButton>(*Form, "SpeedButton3"), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), testing::Control<QPushButton>(*Form, "BitBtn1"));
}

TEST_F(TForm1Layout, ViewOptionsButtonKeepsToTheRightEdge) {
    ShowWindow();
    // The width grows and then shrinks. processEvents after each resize lets the layout run, and
    // then the button must touch Panel5's right edge.
    for (const int width : {640, 900, 700}) {
        Form->resize(width, 480);
        QCoreApplication::processEvents();
        EXPECT_EQ(testing::Control<QToolButton>(*Form, "SpeedButton3")->x(),
                  testing::Control<QFrame>(*Form, "Panel5")->width() -
                      testing::Control<QToolButton>(*Form, "SpeedButton3")->width())
            << width;
        EXPECT_EQ(testing::Control<QToolButton>(*Form, "SpeedButton3")->x() +
                      testing::Control<QToolButton>(*Form, "SpeedButton3")->width(),
                  testing::Control<QFrame>(*Form, "Panel5")->width());
        EXPECT_EQ(testing::Control<QToolButton>(*Form, "SpeedButton1")->x(), 0);
        // The second button starts one first-button width plus a gap of 7, scaled, from the left
        // edge.
        EXPECT_EQ(testing::Control<QToolButton>(*Form, "SpeedButton2")->x(),
                  testing::Control<QToolButton>(*Form, "SpeedButton1")->width() +
                      ScaledWidth(7, testing::Control<QToolButton>(*Form, "SpeedButton2")->font()));
    }
}

// The dialog font starts at the family as written, at 12 pixels. FontChosen is what the dialog
// returns. Controls without their own font take the chosen family and size, while ListView1,
// SpeedButton3 and the status bar keep theirs. The chosen font is kept for the next use.
TEST_F(TForm1Layout, FontChangeReachesControlsWithoutAFontOfTheirOwn) {
    const QFont statusFont = testing::Control<QStatusBar>(*Form, "StatusBar1")->font();
    EXPECT_EQ(TForm1TestAccess::FontDialogFont(*Form).family(), "ＭＳ Ｐゴシック");
    EXPECT_EQ(TForm1TestAccess::FontDialogFont(*Form).pixelSize(), 12);

    // The chosen font is bold, which is why ListView1 is checked to stay not bold; the listed
    // controls are checked only for family and size.
    FontChosen = QFont("DejaVu Serif");
    FontChosen->setPixelSize(20);
    FontChosen->setBold(true);
    testing::Control<QAction>(*Form, "Change1")->trigger();
    // The dialog starts from its own font, as the face that stands in for the requested one.
    EXPECT_EQ(FontOffered.family(), QFontInfo(GothicFont(12)).family());
    EXPECT_EQ(FontOffered.pixelSize(), 12);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{testing::Control<QTableView>(*Form, "ListView2"),
                                         testing::Control<QTableView>(*Form, "ListView3"),
                                         testing::Control<QComboBox>(*Form, "ComboBox1"),
                                         testing::Control<QToolButton>(*Form, "SpeedButton1"),
                                         testing::Control<QToolButton>(*Form, "SpeedButton2"),
                                         testing::Control<QCheckBox>(*Form, "CheckBox4"),
                                         testing::Control<QPushButton>(*Form, "Button3"),
                                         testing::Control<QPushButton>(*Form, "BitBtn1")}) {
        EXPECT_EQ(widget->font().family(), "DejaVu Serif") << widget->objectName().toStdString();
        EXPECT_EQ(widget->font().pixelSize(), 20);
    }
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView1")->font().family(), "Terminal");
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView1")->font().pixelSize(), 13);
    EXPECT_FALSE(testing::Control<QTableView>(*Form, "ListView1")->font().bold());
    EXPECT_EQ(testing::Control<QToolButton>(*Form, "SpeedButton3")->font().family(), "Terminal");
    EXPECT_EQ(testing::Control<QStatusBar>(*Form, "StatusBar1")->font(), statusFont);
    EXPECT_EQ(TForm1TestAccess::FontDialogFont(*Form).family(), "DejaVu Serif")
        << "kept for the next use";

    // With FontChosen reset the dialog counts as cancelled. It must still be offered the kept
    // font, and no control may change.
    FontChosen.reset();
    testing::Control<QAction>(*Form, "Change1")->trigger();
    EXPECT_EQ(FontOffered.family(), "DejaVu Serif");
    EXPECT_EQ(testing::Control<QTableView>(*Form, "ListView2")->font().family(), "DejaVu Serif")
        << "cancelling changes nothing";
}

}  // namespace
}  // namespace quillon
