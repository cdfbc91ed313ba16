/*
 * Builds one filter editor's protocol, direction, port and address controls and maps them to and
 * from FilterEditorState and FilterSettings. The controls are placed by one of two fixed layouts,
 * picked by the editor's use (capture options or view options). Radio choices live in three
 * exclusive button groups whose ids are the enum values, so a checked id converts straight to a
 * setting and back. Selecting a radio button, in code or by click, runs its handler, which makes
 * the matching edits usable or not. Key-release and exit handlers check and tidy the port, octet
 * and MAC edits, and they differ in places between the panel and the dialog.
 */
#include "gui/widgets/FilterEditor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <utility>

#include "core/util/Format.h"
#include "gui/widgets/EditBytes.h"
#include "gui/widgets/EditChecks.h"

namespace quillon {
namespace {

// Where the controls of one editor stand, each in its group box.
struct Layout {
    // It also starts each edit's accessible name, as in "View select port 3".
    QString Title;  // the first word of the group boxes' titles
    QRect Protocols, Directions, Ports, Address;
    QRect Tcp, Udp, Icmp;
    QRect All, Through, Input, Output, InputOutput;
    QRect AllPorts, SelectPorts;
    // The port edits in the order they are made, which is their tab order: slot and place.
    std::array<std::pair<int, QRect>, PortSlotCount> PortEdits;
    QRect Local, DirectIp, DirectMac;
    std::array<QRect, 4> Octets;
    std::array<QRect, 6> Macs;
    QRect Ipv6Note;
};

// Every rectangle is in the coordinates of the widget holding the control: the editor for the
// group boxes and the note, and the group box for everything placed inside one.
Layout LayoutOf(FilterEditor::Use use) {
    Layout at;
    // Capture layout: port slots run in rows of six. Slot 7 lands at x 104 + 1 * 48 = 152 on the
    // second row at y 40, and tabbing follows slot order.
    if (use == FilterEditor::Use::CaptureOptions) {
        at.Title = QStringLiteral("Capture");
        at.Protocols = {8, 8, 201, 41};
        at.Tcp = {8, 18, 57, 17};
        at.Udp = {72, 18, 57, 17};
        at.Icmp = {136, 18, 57, 17};
        at.Directions = {8, 57, 201, 80};
        at.All = {8, 18, 89, 17};
        at.Through = {104, 18, 89, 17};
        at.Input = {8, 38, 89, 17};
        at.Output = {104, 38, 89, 17};
        at.InputOutput = {8, 58, 185, 17};
        at.Ports = {217, 8, 400, 68};
        at.AllPorts = {8, 20, 89, 17};
        at.SelectPorts = {8, 42, 89, 17};
        // Slot by slot, six to a row.
        for (int slot = 0; slot < PortSlotCount; ++slot)
            at.PortEdits[static_cast<std::size_t>(slot)] = {
                slot, {104 + (slot % 6) * 48, slot < 6 ? 16 : 40, 41, 21}};
        at.Address = {217, 83, 400, 54};
        at.Local = {8, 24, 57, 17};
        at.DirectIp = {72, 24, 73, 17};
        at.DirectMac = {8, 48, 81, 17};
        // Octets and MAC bytes share the same columns, 36 apart, with the octets on the upper
        // line.
        for (int i = 0; i < 4; ++i)
            at.Octets[static_cast<std::size_t>(i)] = {152 + i * 36, 22, 30, 21};
        for (int i = 0; i < 6; ++i)
            at.Macs[static_cast<std::size_t>(i)] = {152 + i * 36, 46, 30, 21};
        // Above OK / Cancel, on two lines: the capture filter expression takes the room between
        // them and the memory box.
        at.Ipv6Note = {448, 139, 170, 28};
        return at;
    }
    // View layout: PortEdits is filled column by column, so entry 3 is slot 7 at x 128 + 1 * 45 =
    // 173, y 41. Tabbing goes down each column before moving right.
    at.Title = QStringLiteral("View");
    at.Protocols = {8, 8, 177, 41};
    at.Tcp = {6, 18, 50, 19};
    at.Udp = {60, 18, 52, 19};
    at.Icmp = {114, 18, 60, 19};
    at.Directions = {8, 57, 177, 80};
    at.All = {6, 18, 70, 19};
    at.Through = {84, 18, 88, 19};
    at.Input = {6, 38, 70, 19};
    at.Output = {84, 38, 88, 19};
    at.InputOutput = {6, 58, 166, 19};
    at.Ports = {193, 8, 400, 68};
    at.AllPorts = {6, 18, 120, 19};
    at.SelectPorts = {6, 42, 120, 19};
    // Column by column: the slot above, then the one below it.
    for (int column = 0; column < 6; ++column) {
        at.PortEdits[static_cast<std::size_t>(2 * column)] = {column,
                                                              {128 + column * 45, 16, 41, 22}};
        at.PortEdits[static_cast<std::size_t>(2 * column + 1)] = {column + 6,
                                                                  {128 + column * 45, 41, 41, 22}};
    }
    at.Address = {193, 80, 352, 57};
    at.Local = {6, 18, 70, 19};
    at.DirectIp = {80, 18, 100, 19};
    at.DirectMac = {6, 36, 100, 19};
    for (int i = 0; i < 4; ++i)
        at.Octets[static_cast<std::size_t>(i)] = {184 + i * 34, 16, 30, 22};
    for (int i = 0; i < 6; ++i)
        at.Macs[static_cast<std::size_t>(i)] = {120 + i * 34, 34, 30, 20};
    // Beside the progress bar, under the address group.
    at.Ipv6Note = {193, 139, 352, 24};
    return at;
}

// Sets the object name and geometry and hands back the same widget, typed as it came, so each
// creation stays one expression.
template <typename W>
W* Placed(W* widget, const char* name, const QRect& geometry) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QCheckBox* Tick(QWidget* parent, const char* name, const QString& caption, const QRect& at) {
    return Placed(new QCheckBox(caption, parent), name, at);
}

QRadioButton* Radio(QWidget* parent, const char* name, const QString& caption, const QRect& at) {
    return Placed(new QRadioButton(caption, parent), name, at);
}

// maxLength is only the typing limit; texts the editor loads go through SetEditTextUncut and may
// be longer.
QLineEdit* Edit(QWidget* parent, const char* name, const QRect& at, int maxLength) {
    QLineEdit* edit = Placed(new QLineEdit(parent), name, at);
    edit->setMaxLength(maxLength);
    return edit;
}

QGroupBox* GroupBox(QWidget* parent, const char* name, const QString& title, const QRect& at) {
    return Placed(new QGroupBox(title, parent), name, at);
}

// True when every edit's text is empty; RadioButton7Click uses it to decide whether to fill in the
// octets.
template <std::size_t N>
bool AllEmpty(const std::array<QLineEdit*, N>& edits) {
    return std::all_of(edits.begin(), edits.end(),
                       [](const QLineEdit* edit) { return edit->text().isEmpty(); });
}

// An exclusive group never lets its checked button go; exclusivity is lifted to clear it.
void SelectInGroup(QButtonGroup* group, int id) {
    // A known id checks its button, and the exclusive group unchecks the others. An id with no
    // button, such as the -1 that IdOf gives for nullopt, leaves every button unchecked.
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
        return;
    }
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

template <typename Enum>
std::optional<Enum> CheckedAs(const QButtonGroup* group) {
    // checkedId is -1 while no button is checked, which becomes nullopt; any other id is cast back
    // to the enum value it was added under.
    const int id = group->checkedId();
    if (id < 0)
        return std::nullopt;
    return static_cast<Enum>(id);
}

template <typename Enum>
int IdOf(std::optional<Enum> value) {
    // The inverse of CheckedAs: nullopt becomes -1, an id that no button carries.
    return value ? static_cast<int>(*value) : -1;
}

}  // namespace

FilterEditor::FilterEditor(Use use, QWidget* parent) : QFrame(parent), use_(use) {
    // ConnectHandlers connects to the widgets CreateControls makes, so it must come second. No
    // radio button is checked yet, so no handler has run before the connections exist.
    CreateControls();
    ConnectHandlers();
}

void FilterEditor::CreateControls() {
    const Layout at = LayoutOf(use_);

    GroupBox1 =
        GroupBox(this, "GroupBox1", at.Title + QStringLiteral(" select protocols"), at.Protocols);
    CheckBox1 = Tick(GroupBox1, "CheckBox1", QStringLiteral("TCP"), at.Tcp);
    CheckBox2 = Tick(GroupBox1, "CheckBox2", QStringLiteral("UDP"), at.Udp);
    CheckBox3 = Tick(GroupBox1, "CheckBox3", QStringLiteral("ICMP"), at.Icmp);
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3})
        box->setChecked(true);

    GroupBox3 = GroupBox(this, "GroupBox3", at.Title + QStringLiteral(" select descriptions"),
                         at.Directions);
    RadioButton3 = Radio(GroupBox3, "RadioButton3", QStringLiteral("All"), at.All);
    RadioButton9 = Radio(GroupBox3, "RadioButton9", QStringLiteral("Through"), at.Through);
    RadioButton4 = Radio(GroupBox3, "RadioButton4", QStringLiteral("Input"), at.Input);
    RadioButton5 = Radio(GroupBox3, "RadioButton5", QStringLiteral("Output"), at.Output);
    RadioButton10 =
        Radio(GroupBox3, "RadioButton10", QStringLiteral("Input / Output"), at.InputOutput);

    GroupBox2 = GroupBox(this, "GroupBox2", at.Title + QStringLiteral(" select ports"), at.Ports);
    RadioButton1 = Radio(GroupBox2, "RadioButton1", QStringLiteral("All Ports"), at.AllPorts);
    RadioButton2 = Radio(GroupBox2, "RadioButton2", QStringLiteral("Select Ports"), at.SelectPorts);
    const char* const portNames[PortSlotCount] = {"Edit5",  "Edit6",  "Edit7",  "Edit8",
                                                  "Edit9",  "Edit10", "Edit15", "Edit16",
                                                  "Edit17", "Edit18", "Edit19", "Edit20"};
    // Each edit is named for screen readers by its group and its place in it.
    for (const auto& [slot, place] : at.PortEdits) {
        QLineEdit* edit = Edit(GroupBox2, portNames[slot], place, 5);
        edit->setAccessibleName(at.Title + QStringLiteral(" select port %1").arg(slot + 1));
        portEdits_[static_cast<std::size_t>(slot)] = edit;
    }
    // The named members take their edits from portEdits_, which is indexed by slot, so Edit15 is
    // slot 6 in both layouts.
    QLineEdit** const ports[PortSlotCount] = {&Edit5,  &Edit6,  &Edit7,  &Edit8,  &Edit9,  &Edit10,
                                              &Edit15, &Edit16, &Edit17, &Edit18, &Edit19, &Edit20};
    for (std::size_t slot = 0; slot < portEdits_.size(); ++slot)
        *ports[slot] = portEdits_[slot];

    GroupBox4 =
        GroupBox(this, "GroupBox4", at.Title + QStringLiteral(" select IP Address"), at.Address);
    RadioButton6 = Radio(GroupBox4, "RadioButton6", QStringLiteral("Local"), at.Local);
    RadioButton7 = Radio(GroupBox4, "RadioButton7", QStringLiteral("Direct IP"), at.DirectIp);
    const char* const octetNames[4] = {"Edit11", "Edit12", "Edit13", "Edit14"};
    for (std::size_t i = 0; i < octetEdits_.size(); ++i) {
        // Octet edits take at most three characters, enough for one value of 0..255.
        octetEdits_[i] = Edit(GroupBox4, octetNames[i], at.Octets[i], 3);
        octetEdits_[i]->setAccessibleName(
            at.Title + QStringLiteral(" select IP Address, octet %1").arg(i + 1));
    }
    Edit11 = octetEdits_[0];
    Edit12 = octetEdits_[1];
    Edit13 = octetEdits_[2];
    Edit14 = octetEdits_[3];
    // A MAC address can only arrive from the options file; it is kept and saved, never shown.
    RadioButton8 = Radio(GroupBox4, "RadioButton8", QStringLiteral("Direct Mac"), at.DirectMac);
    RadioButton8->setEnabled(false);
    RadioButton8->hide();
    const char* const macNames[6] = {"Edit21", "Edit22", "Edit23", "Edit24", "Edit25", "Edit26"};
    for (std::size_t i = 0; i < macEdits_.size(); ++i) {
        macEdits_[i] = Edit(GroupBox4, macNames[i], at.Macs[i], 2);
        macEdits_[i]->setAccessibleName(at.Title +
                                        QStringLiteral(" select MAC address, byte %1").arg(i + 1));
        // Though disabled and hidden, the MAC edits still carry their text through State and
        // LoadState.
        macEdits_[i]->setEnabled(false);
        macEdits_[i]->hide();
    }
    Edit21 = macEdits_[0];
    Edit22 = macEdits_[1];
    Edit23 = macEdits_[2];
    Edit24 = macEdits_[3];
    Edit25 = macEdits_[4];
    Edit26 = macEdits_[5];

    // How the settings meet IPv6 datagrams, which they were not made for.
    Ipv6Note = Placed(new QLabel(Ipv6NoteText, this), "Ipv6Note", at.Ipv6Note);  // not outside text
    Ipv6Note->setWordWrap(true);
    Ipv6Note->setAccessibleName(Ipv6NoteText);
    QFont small = Ipv6Note->font();
    small.setPixelSize(10);
    Ipv6Note->setFont(small);

    // None of a group is selected until the options are loaded; the groups keep it at most one.
    portGroup_ = new QButtonGroup(this);
    // Button ids are the enum values, so CheckedAs and IdOf convert between a group's checked id
    // and its setting.
    portGroup_->addButton(RadioButton1, static_cast<int>(PortFilterMode::AllPorts));
    portGroup_->addButton(RadioButton2, static_cast<int>(PortFilterMode::SelectPorts));
    directionGroup_ = new QButtonGroup(this);
    directionGroup_->addButton(RadioButton3, static_cast<int>(FilterDirection::All));
    directionGroup_->addButton(RadioButton4, static_cast<int>(FilterDirection::Input));
    directionGroup_->addButton(RadioButton5, static_cast<int>(FilterDirection::Output));
    directionGroup_->addButton(RadioButton9, static_cast<int>(FilterDirection::Through));
    directionGroup_->addButton(RadioButton10, static_cast<int>(FilterDirection::InputOutput));
    addressGroup_ = new QButtonGroup(this);
    addressGroup_->addButton(RadioButton6, static_cast<int>(AddressFilterMode::Local));
    addressGroup_->addButton(RadioButton7, static_cast<int>(AddressFilterMode::DirectIp));
    // DirectMac stays in the group though hidden, so a loaded DirectMac choice is still checked
    // and runs RadioButton8Click.
    addressGroup_->addButton(RadioButton8, static_cast<int>(AddressFilterMode::DirectMac));
}

void FilterEditor::ConnectHandlers() {
    // toggled fires only on a change: re-selecting the selected button runs nothing, while a
    // selection made in code runs the handler exactly as a click does.
    const auto onSelect = [this](QRadioButton* button, void (FilterEditor::*handler)()) {
        // The button losing the check also fires toggled with false, which is ignored, so each
        // change runs only the newly checked button's handler.
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked)
                (this->*handler)();
        });
    };
    // Only the port and address buttons have handlers; a direction choice changes no other
    // control.
    onSelect(RadioButton1, &FilterEditor::RadioButton1Click);
    onSelect(RadioButton2, &FilterEditor::RadioButton2Click);
    onSelect(RadioButton6, &FilterEditor::RadioButton6Click);
    onSelect(RadioButton7, &FilterEditor::RadioButton7Click);
    onSelect(RadioButton8, &FilterEditor::RadioButton8Click);

    // Member pointers are wrapped in lambdas so one key-up handler and one exit handler serve
    // every edit of a kind. Each edit gets its own watcher, owned by this editor.
    const auto watch = [this](const auto& edits, void (FilterEditor::*keyUp)(QLineEdit*),
                              void (FilterEditor::*exit)(QLineEdit*)) {
        WatchEdits(
            this, edits, [this, keyUp](QLineEdit* edit) { (this->*keyUp)(edit); },
            [this, exit](QLineEdit* edit) { (this->*exit)(edit); });
    };
    watch(portEdits_, &FilterEditor::Edit5KeyUp, &FilterEditor::Edit5Exit);
    watch(octetEdits_, &FilterEditor::Edit11KeyUp, &FilterEditor::Edit11Exit);
    watch(macEdits_, &FilterEditor::Edit21KeyUp, &FilterEditor::Edit21Exit);
    // In the panel, MAC bytes are typed in upper case.
    if (use_ == Use::ViewOptions) {
        for (QLineEdit* edit : macEdits_) {
            // textEdited comes from typing only, not from setText, so the rewrite below does not
            // fire this handler again.
            connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
                if (text != text.toUpper())
                    edit->setText(text.toUpper());  // not outside text
            });
        }
    }
}

// --- The mapping ---

FilterEditorState FilterEditor::State() const {
    // Every control is copied, the hidden MAC edits included, with edit texts taken as raw Latin-1
    // bytes. A group with nothing checked gives nullopt.
    FilterEditorState state;
    state.Tcp = CheckBox1->isChecked();
    state.Udp = CheckBox2->isChecked();
    state.Icmp = CheckBox3->isChecked();
    state.PortMode = CheckedAs<PortFilterMode>(portGroup_);
    for (std::size_t i = 0; i < portEdits_.size(); ++i)
        state.PortTexts[i] = BytesOfEditText(portEdits_[i]->text());
    state.Direction = CheckedAs<FilterDirection>(directionGroup_);
    state.AddressMode = CheckedAs<AddressFilterMode>(addressGroup_);
    for (std::size_t i = 0; i < octetEdits_.size(); ++i)
        state.OctetTexts[i] = BytesOfEditText(octetEdits_[i]->text());
    for (std::size_t i = 0; i < macEdits_.size(); ++i)
        state.MacTexts[i] = BytesOfEditText(macEdits_[i]->text());
    return state;
}

void FilterEditor::LoadState(const FilterEditorState& state) {
    CheckBox1->setChecked(state.Tcp);
    CheckBox2->setChecked(state.Udp);
    CheckBox3->setChecked(state.Icmp);
    // Selections run their handlers, so loading also sets which edits are usable. Each mode is
    // selected before its edits' texts are filled, and the texts go in uncut even past the typing
    // limits.
    SelectPortMode(state.PortMode);
    for (std::size_t i = 0; i < portEdits_.size(); ++i)
        SetEditTextUncut(portEdits_[i], EditTextOfBytes(state.PortTexts[i]));
    SelectDirection(state.Direction);
    SelectAddressMode(state.AddressMode);
    for (std::size_t i = 0; i < octetEdits_.size(); ++i)
        SetEditTextUncut(octetEdits_[i], EditTextOfBytes(state.OctetTexts[i]));
    for (std::size_t i = 0; i < macEdits_.size(); ++i)
        SetEditTextUncut(macEdits_[i], EditTextOfBytes(state.MacTexts[i]));
}

// Only the ticks and radio choices are reset; edit texts stay as they are.
void FilterEditor::SelectDefaults() {
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3})
        box->setChecked(true);
    SelectDirection(FilterDirection::All);
    SelectPortMode(PortFilterMode::AllPorts);
    SelectAddressMode(AddressFilterMode::Local);
}

// The MAC edits are left as they are.
void FilterEditor::ShowSettings(const FilterSettings& settings) {
    CheckBox1->setChecked(settings.Tcp);
    CheckBox2->setChecked(settings.Udp);
    CheckBox3->setChecked(settings.Icmp);
    SelectDirection(settings.Direction);
    SelectPortMode(settings.PortMode);
    SelectAddressMode(settings.AddressMode);
    // A port of 0 or less shows as an empty edit, so -1 and 0, the two uses' empty slots, both
    // come back empty.
    for (std::size_t slot = 0; slot < portEdits_.size(); ++slot) {
        const std::int32_t port = settings.Ports[slot];
        SetEditTextUncut(portEdits_[slot], port > 0 ? QString::number(port) : QString());
    }
    for (std::size_t i = 0; i < octetEdits_.size(); ++i)
        SetEditTextUncut(octetEdits_[i], EditTextOfBytes(settings.IpOctets[i]));
}

// Starts from the settings given, so anything the editor does not show passes through. A group
// with nothing checked keeps the value it had.
FilterSettings FilterEditor::TakeSettings(FilterSettings settings) const {
    settings.Tcp = CheckBox1->isChecked();
    settings.Udp = CheckBox2->isChecked();
    settings.Icmp = CheckBox3->isChecked();
    settings.Direction = CheckedAs<FilterDirection>(directionGroup_).value_or(settings.Direction);
    settings.PortMode = CheckedAs<PortFilterMode>(portGroup_).value_or(settings.PortMode);
    settings.AddressMode =
        CheckedAs<AddressFilterMode>(addressGroup_).value_or(settings.AddressMode);
    // A slot EditNumber cannot read becomes -1 in the panel and 0 in the dialog; ShowSettings
    // shows either as empty.
    const std::int32_t emptySlot = use_ == Use::ViewOptions ? -1 : 0;
    for (std::size_t slot = 0; slot < portEdits_.size(); ++slot)
        settings.Ports[slot] = EditNumber(portEdits_[slot]).value_or(emptySlot);
    for (std::size_t i = 0; i < octetEdits_.size(); ++i)
        settings.IpOctets[i] = BytesOfEditText(octetEdits_[i]->text());
    // IpText is rebuilt from the octets on every call, so the two never disagree.
    settings.IpText = JoinIpOctets(settings.IpOctets);
    return settings;
}

void FilterEditor::SelectPortMode(std::optional<PortFilterMode> mode) {
    // Each of these three maps nullopt to -1, which leaves the group with no button checked.
    SelectInGroup(portGroup_, IdOf(mode));
}

void FilterEditor::SelectDirection(std::optional<FilterDirection> direction) {
    SelectInGroup(directionGroup_, IdOf(direction));
}

void FilterEditor::SelectAddressMode(std::optional<AddressFilterMode> mode) {
    SelectInGroup(addressGroup_, IdOf(mode));
}

// --- Handlers ---

void FilterEditor::RadioButton1Click() {
    // The port texts are kept; only their edits turn silver and disabled.
    SetEditsUsable(portEdits_, false);
}

void FilterEditor::RadioButton2Click() {
    SetEditsUsable(portEdits_, true);
}

void FilterEditor::RadioButton6Click() {
    // Local uses no address edits, so the octets and the MAC bytes are both made unusable.
    SetEditsUsable(octetEdits_, false);
    SetEditsUsable(macEdits_, false);
}

void FilterEditor::RadioButton7Click() {
    SetEditsUsable(octetEdits_, true);
    SetEditsUsable(macEdits_, false);
    // Four empty octets are filled from captureAddress_, one decimal number each; typed octets are
    // kept.
    if (AllEmpty(octetEdits_)) {
        for (std::size_t i = 0; i < octetEdits_.size(); ++i)
            octetEdits_[i]->setText(QString::number(captureAddress_[i]));
    }
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < octetEdits_.size(); ++i)
        texts[i] = BytesOfEditText(octetEdits_[i]->text());
    // The joined address is announced whether it was filled in or typed.
    emit DirectIpSelected(JoinIpOctets(texts));
}

void FilterEditor::RadioButton8Click() {
    SetEditsUsable(octetEdits_, false);
    SetEditsUsable(macEdits_, true);
}

void FilterEditor::Edit5KeyUp(QLineEdit* edit) {
    // The port edits are usable only while "Select Ports" is chosen.
    if (!RadioButton2->isChecked())
        return;
    // Ports run 0..65535; a bad text is rejected with the port message.
    const std::optional<std::int32_t> port =
        CheckNumberEdit(window(), edit, 65535, BadPortNumberText);
    // The panel shows a number that passes in plain decimal at once.
    if (port && use_ == Use::ViewOptions) {
        // When the number written by QString::number differs from the typed text, the edit is
        // rewritten so it shows what TakeSettings will read.
        if (const QString plain = QString::number(*port); edit->text() != plain)
            edit->setText(plain);  // not outside text
    }
}

void FilterEditor::Edit5Exit(QLineEdit* edit) {
    // A non-empty port becomes its number in decimal, or 0 when EditNumber cannot read it. This
    // runs whichever port mode is chosen.
    if (!edit->text().isEmpty())
        edit->setText(QString::number(EditNumber(edit).value_or(0)));
}

void FilterEditor::Edit11KeyUp(QLineEdit* edit) {
    // Octets are checked against 0..255 only while Direct IP is chosen.
    if (RadioButton7->isChecked())
        CheckNumberEdit(window(), edit, 255, BadIpAddressText);
}

void FilterEditor::Edit11Exit(QLineEdit* edit) {
    // The panel keeps an empty octet empty, so that "Update" can refuse it; the dialog makes it 0.
    if (use_ == Use::ViewOptions && edit->text().isEmpty())
        return;
    // An octet EditNumber cannot read becomes "0"; any other is written back in decimal.
    edit->setText(QString::number(EditNumber(edit).value_or(0)));
}

void FilterEditor::Edit21KeyUp(QLineEdit* edit) {
    // The panel checks nothing here; it upper-cases what is typed instead.
    if (use_ == Use::CaptureOptions && !IsHexText(BytesOfEditText(edit->text()))) {
        RejectEditText(window(), edit,
                       QStringLiteral("Bad Mac address. Please check number!\r\n"
                                      "(Please Input address by the HEX)"));
    }
}

void FilterEditor::Edit21Exit(QLineEdit* edit) {
    QString text = edit->text();
    // In both uses a one-character byte gets a leading zero and the text is upper-cased; for
    // example, "a" becomes "0A".
    if (text.size() == 1)
        text.prepend(QLatin1Char('0'));
    edit->setText(text.toUpper());  // not outside text
}

}  // namespace quillon
