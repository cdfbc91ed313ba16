// The View Options panel: colouring by the radio buttons, the checks of typed text, "Update" and
// "Redo", and Enter and Esc.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>

#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;
using testing::RecordDatagram;

// The Base palette colours the tests expect on an edit: White while it is enabled and Silver while
// it is disabled.
const QColor White(255, 255, 255);
const QColor Silver(192, 192, 192);

// The error texts the panel's checks show, compared word for word, so any change to the panel's
// wording must be made here too.
const QString BadPort = QStringLiteral("Bad port number. Please check number!");
const QString BadIp = QStringLiteral("Bad IP address. Please check number!");
const QString OutOfRange = QStringLiteral("Any number outside this range. Please check number!");

// Each test starts with the window shown and active, so that the focus moves asserted in Leave and
// after a rejected key can take place, and with the View Options panel opened by SpeedButton3Click
// and checked to be visible.
class ViewOptionsPanel : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ShowWindow();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        Form->SpeedButton3Click();
        ASSERT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->isVisible());
    }

    void TearDown() override {
        // Undo a pretended capture before the fixture stops a real one.
        TForm1TestAccess::PretendIdle(*Form);
        // Only the controller's phase is set back by PretendIdle, so the two capture buttons are
        // also put back by hand to enabled and disabled before the base TearDown runs.
        testing::Control<QPushButton>(*Form, "Button1")->setEnabled(true);
        testing::Control<QPushButton>(*Form, "Button2")->setEnabled(false);
        MainWindowTest::TearDown();
    }

    // Looks a control up by object name among the panel's children; a missing one adds a non-fatal
    // failure and returns null, because ASSERT cannot be used in a function that returns a value.
    template <typename T>
    T* Find(const char* name) const {
        T* widget = testing::Control<FilterEditor>(*Form, "TabControl3")
                        ->findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr)
            ADD_FAILURE() << "no control " << name;
        return widget;
    }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    QRadioButton* Radio(const char* name) const { return Find<QRadioButton>(name); }

    // Types `text` key by key, as a user does.
    static void Type(QLineEdit* edit, const QString& text) {
        // Focus is given first so that the rejected-key cases can check that focus stays in the
        // edit after an error.
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // Moves the focus from `edit` to a check box, as a user leaving it.
    void Leave(QLineEdit* edit) {
        // The edit is focused first, even after a plain setText, so that moving focus to CheckBox1
        // is a real exit and its exit handling runs; the asserts stop the test if focus did not
        // move.
        edit->setFocus();
        ASSERT_TRUE(edit->hasFocus());
        Find<QCheckBox>("CheckBox1")->setFocus();
        ASSERT_FALSE(edit->hasFocus());
    }

    // Three packets (TCP, UDP, ICMP) in the store and listed.
    void StoreThree() {
        // The host address is set before the reset, and each RecordDatagram call is given that
        // same address.
        State().HostAddress = {198, 18, 0, 1};
        ASSERT_TRUE(Form->ResetCaptureStore());
        for (const auto& datagram :
             {Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 49152, 80),
              Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 53, 1024),
              Packet(ProtocolIcmp, {198, 18, 0, 3}, {198, 18, 0, 4})})
            ASSERT_TRUE(RecordDatagram(State().Store, MakeDatagram(datagram), State().HostAddress));
        // The asserted count shows that all three packets pass the default view filter before a
        // test narrows it.
        Form->UpdatePacketList(true);
        ASSERT_EQ(Form->ListedRows(), 3);
    }

    static QColor BaseOf(const QLineEdit* edit) { return edit->palette().color(QPalette::Base); }
};

// Going by the table, RadioButton2 enables the port edits and RadioButton1 disables them,
// RadioButton6 disables the octet edits and RadioButton7 enables them, and no button in either
// group enables the MAC edits.
TEST_F(ViewOptionsPanel, RadioButtonsEnableAndColourTheirEdits) {
    struct Expect {
        const char* select;
        bool ports, octets, macs;
    };
    // Port and address choices are independent groups; each row selects one more button.
    const Expect steps[] = {{"RadioButton2", true, true, false},
                            {"RadioButton1", false, true, false},
                            {"RadioButton6", false, false, false},
                            {"RadioButton7", false, true, false},
                            {"RadioButton2", true, true, false}};
    for (const Expect& step : steps) {
        SCOPED_TRACE(step.select);
        // click() goes through the button as a user's click does, so the panel's toggled handling
        // runs.
        Radio(step.select)->click();
        for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->PortEdits()) {
            EXPECT_EQ(edit->isEnabled(), step.ports);
            EXPECT_EQ(BaseOf(edit), step.ports ? White : Silver);
        }
        for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits()) {
            EXPECT_EQ(edit->isEnabled(), step.octets);
            EXPECT_EQ(BaseOf(edit), step.octets ? White : Silver);
        }
        for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->MacEdits())
            EXPECT_FALSE(edit->isEnabled());
    }

    // The hidden "Direct Mac" can only be selected in code; its handler runs all the same.
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton8->setChecked(true);
    // Only the colour of the octet edits is checked under the hidden button, not whether they are
    // enabled.
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits())
        EXPECT_EQ(BaseOf(edit), Silver);
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->MacEdits()) {
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_EQ(BaseOf(edit), White);
    }
}

// Each typed string is checked key by key; for example "70000" passes as 7000 and is refused on
// its fifth key, "8a" is refused at the 'a', and "0080" is left as "80", so leading zeros are
// dropped while typing; a refusal empties the whole edit and shows exactly one error owned by the
// form.
TEST_F(ViewOptionsPanel, PortEditChecksEveryKey) {
    Radio("RadioButton2")->click();
    struct Case {
        const char* typed;
        QString message;  // empty: none
        const char* left;
    };
    const Case cases[] = {
        {"99999", OutOfRange, ""},
        {"70000", OutOfRange, ""},
        {"a", BadPort, ""},
        {"8a", BadPort, ""},
        {"-", BadPort, ""},
        {"0080", {}, "80"},
        {"0", {}, "0"},
        {"65535", {}, "65535"},
    };
    QLineEdit* edit = Edit("Edit17");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Messages and text are reset for each case, so a case sees only its own messages.
        Messages.clear();
        edit->clear();
        Type(edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit->text(), c.left);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(Messages.empty());
            continue;
        }
        // ASSERT rather than EXPECT, so that Messages[0] below is never read from an empty list.
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, c.message);
        EXPECT_EQ(Messages[0].Caption, "Quillon");
        EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
        EXPECT_EQ(Messages[0].Owner, Form.get());
        EXPECT_TRUE(edit->hasFocus());
    }
}

// Leaving a port edit rewrites its text as a number: "" stays empty, "$1F" is read as hexadecimal
// and becomes 31, "x" becomes 0 and "+12" becomes 12, all without a message.
TEST_F(ViewOptionsPanel, PortEditLeftBecomesItsNumber) {
    Radio("RadioButton2")->click();
    QLineEdit* edit = Edit("Edit5");
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"$1F", "31"}, {"x", "0"}, {"+12", "12"}};
    for (const auto& [text, left] : cases) {
        // setText does not send key events, so only the conversion on leaving is exercised, never
        // the per-key check.
        edit->setText(QString::fromLatin1(text));
        Leave(edit);
        EXPECT_EQ(edit->text(), left) << text;
    }
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewOptionsPanel, OctetEditChecksOnlyUnderDirectIp) {
    Radio("RadioButton7")->click();
    QLineEdit* edit = Edit("Edit13");
    // Under Direct IP, "256" is refused as out of range and "a" as a bad address; either way the
    // edit is emptied and keeps focus.
    const std::pair<const char*, QString> rejected[] = {{"256", OutOfRange}, {"a", BadIp}};
    for (const auto& [typed, message] : rejected) {
        Messages.clear();
        edit->clear();
        Type(edit, QString::fromLatin1(typed));
        EXPECT_EQ(edit->text(), "") << typed;
        ASSERT_EQ(MessageTexts(), QStringList({message})) << typed;
        EXPECT_TRUE(edit->hasFocus());
    }

    // A valid octet stays as typed until the edit is left.
    Messages.clear();
    edit->clear();
    // Unlike a port edit, an octet edit keeps leading zeros while typing; they are only dropped on
    // leaving, so "007" becomes "7".
    Type(edit, "007");
    EXPECT_EQ(edit->text(), "007");
    Leave(edit);
    EXPECT_EQ(edit->text(), "7");
    // An empty octet stays empty: "Update" refuses it instead of taking a made-up 0.
    edit->clear();
    Leave(edit);
    EXPECT_EQ(edit->text(), "");
    EXPECT_TRUE(Messages.empty());

    // Under "Local" the edits cannot be typed in, and the check is off.
    Radio("RadioButton6")->click();
    EXPECT_FALSE(edit->isEnabled());
    edit->setText("x");
    // The key handler is called directly because a disabled edit cannot receive typing; no message
    // shows that the handler itself skips the check under Local.
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11KeyUp(edit);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewOptionsPanel, MacEditLeftIsPaddedAndUpperCased) {
    // The hidden button can only be checked in code, so the key and exit handlers are also called
    // directly; "a" is padded to "0A", "bc" is upper-cased to "BC", and an empty edit stays empty.
    testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton8->setChecked(true);
    const std::pair<const char*, const char*> cases[] = {{"a", "0A"}, {"bc", "BC"}, {"", ""}};
    for (const auto& [text, left] : cases) {
        testing::Control<FilterEditor>(*Form, "TabControl3")
            ->Edit22->setText(QString::fromLatin1(text));
        testing::Control<FilterEditor>(*Form, "TabControl3")
            ->Edit21KeyUp(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit22);
        testing::Control<FilterEditor>(*Form, "TabControl3")
            ->Edit21Exit(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit22);
        EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit22->text(), left)
            << text;
    }
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewOptionsPanel, DirectIpFillsTheCaptureAddressAndTakesIpTextAtOnce) {
    // Before any adapter was picked the capture address is all zeros.
    Radio("RadioButton7")->click();
    QStringList octets;
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits())
        octets.push_back(edit->text());
    EXPECT_EQ(octets, QStringList({"0", "0", "0", "0"}));
    EXPECT_EQ(State().ViewSettings.IpText, "0.0.0.0");
    EXPECT_EQ(State().ViewSettings.AddressMode, AddressFilterMode::Local) << "only IpText at once";

    // Selecting the selected button again runs nothing.
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits())
        edit->clear();
    // The edits were emptied while RadioButton7 stayed checked, so the second click changes
    // nothing and Edit11 stays empty.
    Radio("RadioButton7")->click();
    EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11->text(), "");

    // After an adapter is chosen, switching to Local and back makes RadioButton7 a real change, so
    // the fill runs again, now with 198.18.0.99.
    ChooseAdapter("test0");
    Radio("RadioButton6")->click();
    Radio("RadioButton7")->click();
    octets.clear();
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits())
        octets.push_back(edit->text());
    EXPECT_EQ(octets, QStringList({"198", "18", "0", "99"}));
    EXPECT_EQ(State().ViewSettings.IpText, "198.18.0.99");

    // One filled octet keeps the others as they are; IpText joins them all the same.
    Radio("RadioButton6")->click();
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits())
        edit->clear();
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit12->setText("5");
    // The texts "", "5", "", "" joined with dots give ".5..".
    Radio("RadioButton7")->click();
    EXPECT_EQ(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11->text(), "");
    EXPECT_EQ(State().ViewSettings.IpText, ".5..");
}

// ApplyViewOptions reads every port edit even under All Ports: "80" in Edit5 fills slot 0, "0" in
// Edit10 fills slot 5, and "abc" in Edit20 gives -1, the same value an empty slot gets.
TEST_F(ViewOptionsPanel, ApplyTakesEveryPortSlotWhateverThePortMode) {
    Radio("RadioButton1")->click();
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->setText("80");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit20->setText("abc");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit10->setText("0");
    ASSERT_TRUE(Form->ApplyViewOptions());
    PortSlots expected;
    expected.fill(-1);
    expected[0] = 80;
    expected[5] = 0;
    EXPECT_EQ(State().ViewSettings.Ports, expected);
    EXPECT_EQ(State().ViewSettings.PortMode, PortFilterMode::AllPorts);
}

TEST_F(ViewOptionsPanel, UpdateWithAnEmptyOctetIsRefusedWithoutRebuild) {
    StoreThree();
    Radio("RadioButton7")->click();
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit11->setText("10");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit12->setText("0");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit13->setText("0");
    testing::Control<FilterEditor>(*Form, "TabControl3")->Edit14->clear();
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->setChecked(false);
    const FilterSettings before = State().ViewSettings;
    // A rebuild writes "View packet count N" into panel 2, as the capture test shows, so this
    // marker still being there proves that no rebuild ran.
    Form->SetStatusPanel(2, "untouched");

    testing::Control<QPushButton>(*Form, "BitBtn1")->click();
    EXPECT_EQ(MessageTexts(), QStringList({BadIp}));
    EXPECT_EQ(Messages[0].Caption, "Quillon");
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    EXPECT_EQ(State().ViewSettings, before);
    EXPECT_EQ(Form->ListedRows(), 3);
    EXPECT_EQ(Form->StatusPanelText(2), "untouched");
}

TEST_F(ViewOptionsPanel, UpdateDuringACaptureAsksFirst) {
    StoreThree();
    PretendCapturing();
    ASSERT_TRUE(Form->Capturing());
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->setChecked(false);  // TCP off
    const FilterSettings before = State().ViewSettings;

    // Answers holds the replies the fixture's message box gives, in order; here the only question
    // is answered No.
    Answers = {MessageAnswer::No};
    testing::Control<QPushButton>(*Form, "BitBtn1")->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "Now Capturing. Change the view options is data may be lost.");
    EXPECT_TRUE(Messages[0].Caption.isEmpty());
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
    EXPECT_EQ(Messages[0].Buttons, MessageButtons::YesNo);
    EXPECT_EQ(State().ViewSettings, before);
    EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->isChecked())
        << "the pending edit stays";
    EXPECT_EQ(Form->ListedRows(), 3);

    Messages.clear();
    Answers = {MessageAnswer::Yes};
    // The maximum is set to 100 beforehand, so the 2 read afterwards can only have been set by the
    // rebuild.
    testing::Control<QProgressBar>(*Form, "ProgressBar1")->setMaximum(100);
    testing::Control<QPushButton>(*Form, "BitBtn1")->click();
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_FALSE(State().ViewSettings.Tcp);
    // With TCP off, the UDP and ICMP packets remain, and the status panel shows the new count.
    EXPECT_EQ(Form->ListedRows(), 2);
    EXPECT_EQ(Form->ListedPacket(0), 2);
    EXPECT_EQ(Form->StatusPanelText(2), "View packet count 2");
    EXPECT_EQ(testing::Control<QProgressBar>(*Form, "ProgressBar1")->maximum(), 2)
        << "the rebuild walked every packet";
    EXPECT_EQ(testing::Control<QProgressBar>(*Form, "ProgressBar1")->value(), 0);
    // After the rebuild the bar is back to 0 and ShowRebuildProgress is off again.
    EXPECT_FALSE(State().ShowRebuildProgress);
}

TEST_F(ViewOptionsPanel, UpdateWhileIdleAsksNothing) {
    // While idle, unticking CheckBox3 and pressing Update rebuilds at once, taking the list from 3
    // rows to 2 with no question.
    StoreThree();
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox3->setChecked(false);
    testing::Control<QPushButton>(*Form, "BitBtn1")->click();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Form->ListedRows(), 2);
}

// Redo sets the ticks from the last applied settings, not from the defaults: CheckBox2 goes back
// to unticked, as it was applied, and neither the list nor the status panel changes.
TEST_F(ViewOptionsPanel, RedoAfterChangingTheTicksRestoresThemAndLeavesTheList) {
    StoreThree();
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox2->setChecked(false);
    testing::Control<QPushButton>(*Form, "BitBtn1")->click();
    ASSERT_EQ(Form->ListedRows(), 2);
    Form->SetStatusPanel(2, "untouched");

    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->setChecked(false);
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox2->setChecked(true);
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox3->setChecked(false);
    testing::Control<QPushButton>(*Form, "BitBtn2")->click();
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->isChecked());
    EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox2->isChecked());
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox3->isChecked());
    EXPECT_EQ(Form->ListedRows(), 2);
    EXPECT_EQ(Form->StatusPanelText(2), "untouched");
}

TEST_F(ViewOptionsPanel, RedoPutsEveryControlBack) {
    FilterSettings& view = State().ViewSettings;
    // Slot values 0 and -1 both show as an empty edit, while 53 and 70000 are shown as stored, so
    // Redo does not range-check a slot.
    view.Ports.fill(0);
    view.Ports[0] = -1;
    view.Ports[2] = 53;
    view.Ports[11] = 70000;
    view.PortMode = PortFilterMode::SelectPorts;
    view.Direction = FilterDirection::InputOutput;
    view.AddressMode = AddressFilterMode::DirectIp;
    view.IpOctets = {"10", "1", "2", "3"};
    view.IpText = "kept";
    // Every port edit is preset to "9", so any edit that Redo failed to set would still show "9".
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->PortEdits())
        edit->setText("9");

    testing::Control<QPushButton>(*Form, "BitBtn2")->click();
    QStringList ports;
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->PortEdits())
        ports.push_back(edit->text());
    EXPECT_EQ(ports, QStringList({"", "", "53", "", "", "", "", "", "", "", "", "70000"}));
    // SelectPorts checks RadioButton2 and enables the port edits, InputOutput checks
    // RadioButton10, and DirectIp checks RadioButton7.
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton2->isChecked());
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit5->isEnabled());
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton10->isChecked());
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->RadioButton7->isChecked());
    QStringList octets;
    for (QLineEdit* edit : testing::Control<FilterEditor>(*Form, "TabControl3")->OctetEdits())
        octets.push_back(edit->text());
    EXPECT_EQ(octets, QStringList({"10", "1", "2", "3"}));
    // "Direct IP" ran on the empty octet edits with the capture address; the filter still
    // compares with the octets the panel shows.
    EXPECT_EQ(view.IpText, "10.1.2.3");
}

TEST_F(ViewOptionsPanel, EscapeIsRedoAndEnterInAPortEditIsUpdate) {
    StoreThree();
    // Esc in the panel acts as Redo: the tick comes back because the applied Tcp setting is still
    // true.
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->setChecked(false);
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->setFocus();
    QTest::keyClick(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1,
                    Qt::Key_Escape);
    EXPECT_TRUE(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->isChecked())
        << "Esc put the tick back";

    Radio("RadioButton2")->click();
    // Edit6 is port slot 1, so Enter applies 53 to Ports[1] under Select Ports, and the list
    // narrows to one packet.
    Type(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit6, "53");
    QTest::keyClick(testing::Control<FilterEditor>(*Form, "TabControl3")->Edit6, Qt::Key_Return);
    EXPECT_EQ(State().ViewSettings.PortMode, PortFilterMode::SelectPorts);
    EXPECT_EQ(State().ViewSettings.Ports[1], 53);
    EXPECT_EQ(Form->ListedRows(), 1) << "only the UDP packet from port 53";
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ViewOptionsPanel, KeysDoNothingWhileThePanelIsHidden) {
    // SpeedButton1Click hides the panel; an Esc sent to the window then leaves the unapplied
    // untick in place.
    Form->SpeedButton1Click();
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->setChecked(false);
    QTest::keyClick(Form.get(), Qt::Key_Escape);
    EXPECT_FALSE(testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox1->isChecked());
}

}  // namespace
}  // namespace quillon
