/*
 * Tests the filter options dialog TForm4 by driving its controls as a user would. It covers edits
 * that refuse bad keystrokes with an error box, radio buttons that enable or grey their edits, OK
 * validation, Cancel restoring the controls, and the settings handed back. The fixture plays the
 * main window: it keeps the FilterSettings and memory size from SetDefaultOptions, passes them to
 * each RunModal, and keeps what comes back. Its message handler collects box texts and checks that
 * every box is an error with the Quillon caption. Steps for a modal run happen in a zero-delay
 * timer inside the dialog's loop.
 */
#include "gui/dialogs/TForm4.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <memory>

#include "gui/dialogs/StandardDialogs.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {
namespace {

// Edits that can be used have a white base, and greyed ones a silver base.
const QColor White(255, 255, 255);
const QColor Silver(192, 192, 192);

// Port edits in slot order: slots 0 to 5 are Edit5 to Edit10 and slots 6 to 11 are Edit15 to
// Edit20. So Edit9 is slot 4 and Edit20 is slot 11.
const char* const PortEditNames[PortSlotCount] = {"Edit5",  "Edit6",  "Edit7",  "Edit8",
                                                  "Edit9",  "Edit10", "Edit15", "Edit16",
                                                  "Edit17", "Edit18", "Edit19", "Edit20"};
// Address octets from first to last.
const char* const OctetEditNames[4] = {"Edit11", "Edit12", "Edit13", "Edit14"};

class TForm4GuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMessageBoxHandler([this](const MessageRequest& request) {
            messages_.push_back(request.Text);
            EXPECT_EQ(request.Caption, "Quillon");
            EXPECT_EQ(request.Icon, MessageIcon::Error);
            return MessageAnswer::Ok;
        });
        // SetDefaultOptions runs for every test, so each one starts from the defaults and the
        // fixture's settings mirror them.
        form_ = std::make_unique<TForm4>();
        Keep(form_->SetDefaultOptions());
    }
    void TearDown() override {
        // The form goes first, while the recording handler is still installed.
        form_.reset();
        SetMessageBoxHandler({});
    }

    template <typename T>
    T* Find(const char* name) const {
        T* widget = form_->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            ADD_FAILURE() << "no control " << name;
        }
        return widget;
    }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    QRadioButton* Radio(const char* name) const { return Find<QRadioButton>(name); }
    void Select(const char* name) const { Radio(name)->click(); }

    // Shows the dialog as the active window, so focus moves like a user's.
    void ShowActive() {
        form_->show();
        form_->activateWindow();
        // Leave and the spin box test check hasFocus, which only reports focus once the window is
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }
    // Gives `edit` the focus and then moves it on to a check box.
    void Leave(QWidget* edit) {
        edit->setFocus();
        // The asserts make sure focus really moved, so the edit's leave handling ran before the
        // text is checked.
        ASSERT_TRUE(edit->hasFocus());
        Find<QCheckBox>("CheckBox1")->setFocus();
        ASSERT_FALSE(edit->hasFocus());
    }

    // The settings and memory size as the main window keeps them, from what the dialog gave.
    void Keep(const CaptureFilterOptions& options) {
        settings_ = options.Settings;
        memoryMb_ = options.CaptureMemoryMb;
    }
    // Tells the dialog the capture address, as the main window does before it shows it.
    void SetAddress(const Ipv4Octets& address) {
        address_ = address;
        form_->SetCaptureAddress(address_);
    }

    // Runs the dialog modally as the main window does; `steps` run inside the modal loop and
    // must close it.
    void RunModal(const std::function<void()>& steps) {
        // A zero-delay timer with the form as context fires once the modal loop has started. If
        // the steps leave the dialog open, it is rejected so the test fails instead of hanging.
        QTimer::singleShot(0, form_.get(), [this, steps] {
            steps();
            if (form_->isVisible()) {
                ADD_FAILURE() << "the dialog was left open";
                form_->reject();
            }
        });
        // The capture address is given again before every run, as the main window does, because
        // the Direct IP fill reads it.
        form_->SetCaptureAddress(address_);
        CaptureFilterOptions options{settings_, memoryMb_};
        form_->RunModal(options);
        // Keep reads options back after the loop, so whatever RunModal wrote into it becomes the
        // fixture's state.
        Keep(options);
    }

    FilterSettings settings_;
    std::int32_t memoryMb_ = 0;
    // All zeros until SetAddress, like a main window with no adapter chosen yet.
    Ipv4Octets address_{};
    std::vector<QString> messages_;
    std::unique_ptr<TForm4> form_;
};

TEST_F(TForm4GuiTest, StartsWithEveryControlNamedCaptionedAndPlaced) {
    // A form without SetDefaultOptions has every check box ticked and no radio button chosen.
    TForm4 fresh;
    EXPECT_EQ(fresh.windowTitle(), "Filter options");
    EXPECT_EQ(fresh.size(), QSize(625, 201));
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"}) {
        EXPECT_TRUE(fresh.findChild<QCheckBox*>(name)->isChecked()) << name;
    }
    for (const char* name :
         {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4", "RadioButton5",
          "RadioButton6", "RadioButton7", "RadioButton8", "RadioButton9", "RadioButton10"}) {
        auto* radio = fresh.findChild<QRadioButton*>(name);
        ASSERT_NE(radio, nullptr) << name;
        EXPECT_FALSE(radio->isChecked()) << name;
    }
    auto* spin = fresh.findChild<QSpinBox*>("SpinEdit1");
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 10);
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 256);
    for (const char* name : PortEditNames) {
        EXPECT_EQ(fresh.findChild<QLineEdit*>(name)->maxLength(), 5) << name;
    }
    for (const char* name : OctetEditNames) {
        EXPECT_EQ(fresh.findChild<QLineEdit*>(name)->maxLength(), 3) << name;
    }
    // The six MAC byte edits take two characters each and start disabled and hidden, like the
    // Direct Mac button.
    for (const char* name : {"Edit21", "Edit22", "Edit23", "Edit24", "Edit25", "Edit26"}) {
        auto* edit = fresh.findChild<QLineEdit*>(name);
        EXPECT_EQ(edit->maxLength(), 2) << name;
        EXPECT_FALSE(edit->isEnabled()) << name;
        EXPECT_TRUE(edit->isHidden()) << name;
    }
    auto* mac = fresh.findChild<QRadioButton*>("RadioButton8");
    EXPECT_EQ(mac->text(), "Direct Mac");
    EXPECT_FALSE(mac->isEnabled());
    EXPECT_TRUE(mac->isHidden());
    auto* ok = fresh.findChild<QPushButton*>("BitBtn1");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry().topLeft(), QPoint(448, 168));
    EXPECT_EQ(fresh.findChild<QPushButton*>("BitBtn2")->text(), "Cancel");
}

TEST_F(TForm4GuiTest, PortEditRejectsWhatIsNoPortAtOnce) {
    // RadioButton2 enables the port edits.
    Select("RadioButton2");
    struct Case {
        const char* typed;
        const char* message;  // nullptr: accepted
        const char* textAfter;
    };
    // Each keystroke is checked. "9999" is still in range and the fifth 9 brings the range
    // message. Letters or a sign bring the bad-number message. Either way the whole text is
    // cleared. Leading zeros are kept as typed.
    const Case cases[] = {
        {"99999", "Any number outside this range. Please check number!", ""},
        {"8a", "Bad port number. Please check number!", ""},
        {"-", "Bad port number. Please check number!", ""},
        {"65535", nullptr, "65535"},
        {"0080", nullptr, "0080"},
    };
    QLineEdit* edit = Edit("Edit17");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->clear();
        messages_.clear();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        if (c.message != nullptr) {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], c.message);
        } else {
            EXPECT_TRUE(messages_.empty());
        }
        EXPECT_EQ(edit->text(), c.textAfter);
    }
}

TEST_F(TForm4GuiTest, OctetEditRejectsWhatIsNoOctetWhileDirectIp) {
    // RadioButton7 (Direct IP) enables the octet edits. "25" passes and the 6 brings the range
    // message.
    Select("RadioButton7");
    QLineEdit* edit = Edit("Edit13");
    struct Case {
        const char* typed;
        const char* message;
    };
    const Case cases[] = {
        {"256", "Any number outside this range. Please check number!"},
        {"x", "Bad IP address. Please check number!"},
        {"255", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->clear();
        messages_.clear();
        QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        if (c.message != nullptr) {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], c.message);
            EXPECT_EQ(edit->text(), "");
        } else {
            EXPECT_TRUE(messages_.empty());
            EXPECT_EQ(edit->text(), c.typed);
        }
    }
}

TEST_F(TForm4GuiTest, MacEditRejectsNonHexWithTwoLineMessage) {
    Select("RadioButton6");
    Radio("RadioButton8")->setChecked(true);  // only the options file can choose it
    QLineEdit* edit = Edit("Edit23");
    EXPECT_TRUE(edit->isEnabled());
    // "a" is accepted, and "G" raises the two-line message and clears the whole edit, not only the
    // G.
    QTest::keyClicks(edit, "aG");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0],
              "Bad Mac address. Please check number!\r\n(Please Input address by the HEX)");
    EXPECT_EQ(edit->text(), "");
}

TEST_F(TForm4GuiTest, LeavingAnEditWritesItsNumberInDecimal) {
    Select("RadioButton2");
    Select("RadioButton7");
    ShowActive();
    struct Case {
        const char* edit;
        const char* text;
        const char* after;
    };
    // Leaving an edit rewrites its number in decimal. "$50" and "x1F" read as hex, giving 80 and
    // 31, and "9x" or "2 5" become 0. An empty port edit stays empty, but an empty octet becomes
    // "0". No box is raised.
    const Case cases[] = {
        {"Edit5", "0080", "80"}, {"Edit6", "", ""},      {"Edit7", "$50", "80"},
        {"Edit8", "9x", "0"},    {"Edit11", "", "0"},    {"Edit12", "007", "7"},
        {"Edit13", "x1F", "31"}, {"Edit14", "2 5", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        QLineEdit* edit = Edit(c.edit);
        edit->setText(QString::fromLatin1(c.text));
        Leave(edit);
        EXPECT_EQ(edit->text(), c.after);
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(TForm4GuiTest, LeavingAMacEditPadsAndUpperCases) {
    QLineEdit* edit = Edit("Edit22");
    for (const auto& [text, after] : {std::pair{"a", "0A"}, {"fe", "FE"}, {"", ""}}) {
        edit->setText(QString::fromLatin1(text));
        // The MAC edits are hidden and cannot take focus, so the leave handler is called directly.
        // One digit is padded to two and upper-cased, and empty stays empty.
        Find<FilterEditor>("Filters")->Edit21Exit(edit);
        EXPECT_EQ(edit->text(), after) << text;
    }
}

TEST_F(TForm4GuiTest, RadioButtonsMakeTheirEditsWhiteOrSilver) {
    const auto expectUsable = [this](const char* name, bool usable) {
        QLineEdit* edit = Edit(name);
        EXPECT_EQ(edit->isEnabled(), usable) << name;
        EXPECT_EQ(edit->palette().color(QPalette::Base), usable ? White : Silver) << name;
    };
    // SetDefaultOptions selected "All Ports" and "Local".
    expectUsable("Edit5", false);
    expectUsable("Edit20", false);
    expectUsable("Edit11", false);
    // The first and last port edits are checked, standing for all twelve.
    Select("RadioButton2");
    expectUsable("Edit5", true);
    expectUsable("Edit20", true);
    Select("RadioButton7");
    expectUsable("Edit11", true);
    expectUsable("Edit14", true);
    // Going back to All Ports or Local greys the edits again.
    Select("RadioButton1");
    expectUsable("Edit10", false);
    Select("RadioButton6");
    expectUsable("Edit12", false);
}

TEST_F(TForm4GuiTest, DirectIpFillsEmptyOctetsFromTheCaptureAddress) {
    Select("RadioButton7");  // before any adapter was chosen the address is all zeros
    for (const char* name : OctetEditNames) {
        EXPECT_EQ(Edit(name)->text(), "0") << name;
    }

    // Local greys the octets so they can be cleared before the address is set.
    Select("RadioButton6");
    for (const char* name : OctetEditNames) {
        Edit(name)->clear();
    }
    SetAddress({198, 18, 0, 7});
    // Choosing Direct IP with all four octets empty fills them from the capture address.
    Select("RadioButton7");
    EXPECT_EQ(Edit("Edit11")->text(), "198");
    EXPECT_EQ(Edit("Edit12")->text(), "18");
    EXPECT_EQ(Edit("Edit13")->text(), "0");
    EXPECT_EQ(Edit("Edit14")->text(), "7");

    // One octet typed is kept, and the empty ones stay empty.
    Select("RadioButton6");
    // The fill happens only when every octet is empty: with one typed, the others stay empty.
    Edit("Edit11")->setText("10");
    Edit("Edit12")->clear();
    Edit("Edit13")->clear();
    Edit("Edit14")->clear();
    Select("RadioButton7");
    EXPECT_EQ(Edit("Edit11")->text(), "10");
    EXPECT_EQ(Edit("Edit14")->text(), "");
}

TEST_F(TForm4GuiTest, OkReportsEveryEmptyChoiceInTurnAndStaysOpen) {
    Select("RadioButton2");
    Select("RadioButton7");
    for (const char* name : OctetEditNames) {
        Edit(name)->clear();
    }
    const FilterSettings before = settings_;
    // With Select Ports and no port typed, and all octets empty, OK raises two boxes in turn,
    // ports first. The dialog stays open with the choice kept, and Cancel then leaves the settings
    // as they were.
    RunModal([this] {
        Find<QPushButton>("BitBtn1")->click();
        EXPECT_TRUE(form_->isVisible());
        ASSERT_EQ(messages_.size(), 2u);
        EXPECT_EQ(messages_[0], "Bad port number. Please check number!");
        EXPECT_EQ(messages_[1], "Bad IP number. Please check number!");
        EXPECT_TRUE(Radio("RadioButton2")->isChecked());
        Find<QPushButton>("BitBtn2")->click();
    });
    EXPECT_EQ(settings_, before);

    // With "All Ports" and one octet filled nothing is refused.
    messages_.clear();
    // One filled octet is enough. IpText joins the four texts with dots as they stand, empty ones
    // included.
    RunModal([this] {
        Select("RadioButton1");
        Select("RadioButton7");
        Edit("Edit11")->clear();
        Edit("Edit12")->clear();
        Edit("Edit13")->clear();
        Edit("Edit14")->setText("1");
        Find<QPushButton>("BitBtn1")->click();
    });
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(settings_.PortMode, PortFilterMode::AllPorts);
    EXPECT_EQ(settings_.AddressMode, AddressFilterMode::DirectIp);
    EXPECT_EQ(settings_.IpText, "...1");
}

TEST_F(TForm4GuiTest, OkTakesTheControlsIntoTheSettingsInOneValue) {
    Edit("Edit21")->setText("AB");  // byte edits are not taken
    RunModal([this] {
        Select("RadioButton2");
        Edit("Edit5")->setText("80");
        // "0x1BB" is read as hex, 443, into slot 11, and Edit9's 70000 goes into slot 4.
        Edit("Edit20")->setText("0x1BB");
        Edit("Edit9")->setText("70000");  // accepted, can never match
        Find<QCheckBox>("CheckBox2")->setChecked(false);
        Select("RadioButton5");
        Select("RadioButton7");
        // The other octets were filled with "0" from the all-zero capture address, so only the
        // third is empty in "0.0..0".
        Edit("Edit13")->setText("");
        Find<QSpinBox>("SpinEdit1")->setValue(64);
        Find<QPushButton>("BitBtn1")->click();
    });
    EXPECT_TRUE(messages_.empty());
    PortSlots expectedPorts{};
    expectedPorts[0] = 80;
    expectedPorts[4] = 70000;
    expectedPorts[11] = 443;
    EXPECT_EQ(settings_.Ports, expectedPorts);
    EXPECT_TRUE(settings_.Tcp);
    EXPECT_FALSE(settings_.Udp);
    EXPECT_EQ(settings_.PortMode, PortFilterMode::SelectPorts);
    EXPECT_EQ(settings_.Direction, FilterDirection::Output);
    EXPECT_EQ(settings_.AddressMode, AddressFilterMode::DirectIp);
    // RadioButton5 gives Output and the unticked CheckBox2 gives Udp false. The spin box value
    // becomes the memory size.
    EXPECT_EQ(settings_.IpText, "0.0..0");
    EXPECT_EQ(settings_.MacBytes[0], "");
    EXPECT_EQ(memoryMb_, 64);
}

TEST_F(TForm4GuiTest, CancelRestoresEveryControlAndLeavesTheSettingsAlone) {
    // The first run applies a known state with OK. The second changes every kind of control and
    // cancels, and every control must return to the applied state.
    RunModal([this] {
        Select("RadioButton2");
        Edit("Edit5")->setText("53");
        Select("RadioButton9");
        Select("RadioButton7");
        Find<QSpinBox>("SpinEdit1")->setValue(30);
        Find<QPushButton>("BitBtn1")->click();
    });
    const FilterSettings applied = settings_;
    ASSERT_EQ(memoryMb_, 30);

    RunModal([this] {
        for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"}) {
            Find<QCheckBox>(name)->setChecked(false);
        }
        Select("RadioButton1");
        Edit("Edit5")->setText("99");
        Edit("Edit6")->setText("100");
        Select("RadioButton4");
        Select("RadioButton6");
        Edit("Edit11")->setText("1");
        Find<QSpinBox>("SpinEdit1")->setValue(200);
        Find<QPushButton>("BitBtn2")->click();
    });
    EXPECT_EQ(settings_, applied);
    EXPECT_EQ(memoryMb_, 30);
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"}) {
        EXPECT_TRUE(Find<QCheckBox>(name)->isChecked()) << name;
    }
    EXPECT_TRUE(Radio("RadioButton2")->isChecked());
    EXPECT_TRUE(Edit("Edit5")->isEnabled());
    EXPECT_EQ(Edit("Edit5")->text(), "53");
    EXPECT_EQ(Edit("Edit6")->text(), "");
    EXPECT_TRUE(Radio("RadioButton9")->isChecked());
    EXPECT_FALSE(Radio("RadioButton4")->isChecked());
    EXPECT_TRUE(Radio("RadioButton7")->isChecked());
    EXPECT_TRUE(Edit("Edit11")->isEnabled());
    // Edit11 holds "0" from the first run, when Direct IP filled it from the all-zero address.
    EXPECT_EQ(Edit("Edit11")->text(), "0");
    EXPECT_EQ(Find<QSpinBox>("SpinEdit1")->value(), 30);
}

TEST_F(TForm4GuiTest, ChosenDirectionSurvivesOkReopenCancel) {
    for (const char* chosen : {"RadioButton9", "RadioButton10"}) {
        SCOPED_TRACE(chosen);
        // OK, then a reopen that picks RadioButton4 and cancels, must leave the chosen direction
        // checked.
        RunModal([this, chosen] {
            Select(chosen);
            Find<QPushButton>("BitBtn1")->click();
        });
        RunModal([this] {
            Select("RadioButton4");
            Find<QPushButton>("BitBtn2")->click();
        });
        EXPECT_TRUE(Radio(chosen)->isChecked());
        EXPECT_FALSE(Radio("RadioButton4")->isChecked());
    }
}

TEST_F(TForm4GuiTest, EnterInAnEditPressesOkAndEscapeCancels) {
    RunModal([this] {
        Select("RadioButton2");
        QLineEdit* edit = Edit("Edit6");
        edit->setFocus();
        QTest::keyClicks(edit, "22");
        // Return in an edit presses the default OK button, so slot 1 takes 22.
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(settings_.PortMode, PortFilterMode::SelectPorts);
    EXPECT_EQ(settings_.Ports[1], 22);

    RunModal([this] {
        Select("RadioButton1");
        // Escape rejects, so the All Ports choice made in this run is undone.
        QTest::keyClick(Radio("RadioButton1"), Qt::Key_Escape);
    });
    EXPECT_EQ(settings_.PortMode, PortFilterMode::SelectPorts);
    EXPECT_TRUE(Radio("RadioButton2")->isChecked());
    EXPECT_EQ(Edit("Edit6")->text(), "22");
}

TEST_F(TForm4GuiTest, PortSlotsOfZeroOrLessShowEmptyAfterCancel) {
    settings_.PortMode = PortFilterMode::SelectPorts;
    settings_.Ports[0] = -1;
    settings_.Ports[1] = 0;
    settings_.Ports[2] = 80;
    settings_.Ports[11] = 70000;
    // Cancel shows the given settings. Slots of zero or less show empty, and 70000 is shown as it
    // stands.
    RunModal([this] { Find<QPushButton>("BitBtn2")->click(); });
    EXPECT_EQ(Edit("Edit5")->text(), "");
    EXPECT_EQ(Edit("Edit6")->text(), "");
    EXPECT_EQ(Edit("Edit7")->text(), "80");
    EXPECT_EQ(Edit("Edit20")->text(), "70000");
}

TEST_F(TForm4GuiTest, MemorySizeTypedAbove256Becomes256) {
    ShowActive();
    auto* spin = Find<QSpinBox>("SpinEdit1");
    spin->setFocus();
    spin->selectAll();
    // 300 stays in the box while it is typed. Leaving the box brings it down to the maximum, 256.
    QTest::keyClicks(spin, "300");
    EXPECT_EQ(spin->text(), "300");
    Find<QCheckBox>("CheckBox1")->setFocus();
    EXPECT_EQ(spin->value(), 256);
    EXPECT_EQ(spin->text(), "256");

    // Pressing "OK" while the box still shows the typed text.
    form_->hide();
    spin->setValue(20);
    RunModal([this, spin] {
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, "999");
        // OK is pressed while the box still shows 999, and the memory size taken is 256.
        Find<QPushButton>("BitBtn1")->click();
    });
    EXPECT_EQ(memoryMb_, 256);
    EXPECT_EQ(spin->text(), "256");
}

TEST_F(TForm4GuiTest, LoadedStateShowsTheFileTextsOverWhatHandlersWrote) {
    SetAddress({198, 18, 0, 9});
    FilterEditorState state;
    state.Icmp = false;
    state.PortMode = PortFilterMode::SelectPorts;
    state.PortTexts[0] = "80";
    state.PortTexts[1] = "abc";
    state.Direction = std::nullopt;  // an unknown keyword in the file
    state.AddressMode = AddressFilterMode::DirectIp;
    state.OctetTexts = {"", "", "", ""};
    state.MacTexts = {"00", "11", "22", "33", "44", "55"};
    // The file's texts are shown even where a handler would rewrite them: "abc" stays in Edit6,
    // and Edit11 stays empty although a capture address is set. Memory 300 is brought down to 256.
    Keep(form_->LoadEditorState(state, 300));

    EXPECT_TRUE(Edit("Edit5")->isEnabled());
    EXPECT_EQ(Edit("Edit6")->text(), "abc");
    EXPECT_TRUE(Edit("Edit11")->isEnabled());
    EXPECT_EQ(Edit("Edit11")->text(), "");
    // An unknown direction in the file leaves every direction button unchecked, while the settings
    // fall back to All.
    for (const char* name :
         {"RadioButton3", "RadioButton4", "RadioButton5", "RadioButton9", "RadioButton10"}) {
        EXPECT_FALSE(Radio(name)->isChecked()) << name;
    }
    EXPECT_EQ(form_->EditorState(), state);
    EXPECT_EQ(form_->MemorySizeShown(), 256);

    EXPECT_EQ(memoryMb_, 256);
    EXPECT_FALSE(settings_.Icmp);
    EXPECT_EQ(settings_.Ports[0], 80);
    // "abc" gives 0 in the port slot, four empty octets give "...", and the MAC texts are joined
    // with colons.
    EXPECT_EQ(settings_.Ports[1], 0);
    EXPECT_EQ(settings_.Direction, FilterDirection::All);
    EXPECT_EQ(settings_.IpText, "...");
    EXPECT_EQ(settings_.MacText, "00:11:22:33:44:55");

    // A MAC choice from the file is held on the hidden button and read back unchanged.
    state.AddressMode = AddressFilterMode::DirectMac;
    state.Direction = FilterDirection::Through;
    Keep(form_->LoadEditorState(state, 10));
    EXPECT_TRUE(Radio("RadioButton8")->isChecked());
    EXPECT_FALSE(Edit("Edit11")->isEnabled());
    EXPECT_EQ(form_->EditorState(), state);
    EXPECT_EQ(settings_.AddressMode, AddressFilterMode::DirectMac);
}

TEST_F(TForm4GuiTest, DefaultsSelectAllAllPortsLocalAndResetTheSettings) {
    settings_.Tcp = false;
    settings_.IpText = "1.2.3.4";
    memoryMb_ = 99;
    Edit("Edit5")->setText("25");
    // SetDefaultOptions resets the settings to FilterSettings{} and memory to 10, and selects All,
    // All Ports and Local. It does not clear the edits, so Edit5 keeps "25" while greyed.
    Keep(form_->SetDefaultOptions());
    EXPECT_EQ(settings_, FilterSettings{});
    EXPECT_EQ(memoryMb_, 10);
    EXPECT_TRUE(Radio("RadioButton3")->isChecked());
    EXPECT_TRUE(Radio("RadioButton1")->isChecked());
    EXPECT_TRUE(Radio("RadioButton6")->isChecked());
    EXPECT_FALSE(Edit("Edit5")->isEnabled());
    EXPECT_EQ(Edit("Edit5")->text(), "25");
}

}  // namespace
}  // namespace quillon
