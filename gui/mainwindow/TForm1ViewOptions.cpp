// The View Options panel: the editor of ViewSettings. Taking the panel into ViewSettings
// (ApplyViewOptions, also run by Capture Start), putting it back (RevertViewOptions), "Update" and
// "Redo" with Enter and Esc as the window's default and cancel keys, the radio buttons that enable
// and colour the edits, and the checks of typed text. Also the "Filter Options" menu entry, which
// opens the other filter editor.
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <functional>
#include <optional>

#include "gui/dialogs/TForm4.h"
#include "gui/widgets/EditBytes.h"
#include "gui/widgets/EditChecks.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {

std::array<QLineEdit*, PortSlotCount> TForm1::PortEdits() const {
    return {Edit5,  Edit6,  Edit7,  Edit8,  Edit9,  Edit10,
            Edit15, Edit16, Edit17, Edit18, Edit19, Edit20};
}

std::array<QLineEdit*, 4> TForm1::OctetEdits() const {
    return {Edit11, Edit12, Edit13, Edit14};
}

std::array<QLineEdit*, 6> TForm1::MacEdits() const {
    return {Edit21, Edit22, Edit23, Edit24, Edit25, Edit26};
}

bool TForm1::ApplyViewOptions() {
    if (RadioButton7->isChecked()) {
        for (QLineEdit* edit : OctetEdits()) {
            if (edit->text().isEmpty()) {
                ShowMessage(this, BadIpAddressText, MessageIcon::Error);
                return false;
            }
        }
    }
    ViewSettings.Tcp = CheckBox1->isChecked();
    ViewSettings.Udp = CheckBox2->isChecked();
    ViewSettings.Icmp = CheckBox3->isChecked();
    if (RadioButton3->isChecked())
        ViewSettings.Direction = FilterDirection::All;
    if (RadioButton4->isChecked())
        ViewSettings.Direction = FilterDirection::Input;
    if (RadioButton5->isChecked())
        ViewSettings.Direction = FilterDirection::Output;
    if (RadioButton9->isChecked())
        ViewSettings.Direction = FilterDirection::Through;
    if (RadioButton10->isChecked())
        ViewSettings.Direction = FilterDirection::InputOutput;
    if (RadioButton1->isChecked())
        ViewSettings.PortMode = PortFilterMode::AllPorts;
    if (RadioButton2->isChecked())
        ViewSettings.PortMode = PortFilterMode::SelectPorts;
    if (RadioButton6->isChecked())
        ViewSettings.AddressMode = AddressFilterMode::Local;
    if (RadioButton7->isChecked())
        ViewSettings.AddressMode = AddressFilterMode::DirectIp;
    if (RadioButton8->isChecked())
        ViewSettings.AddressMode = AddressFilterMode::DirectMac;
    const auto ports = PortEdits();
    for (std::size_t slot = 0; slot < ports.size(); ++slot)
        ViewSettings.Ports[slot] = EditNumber(ports[slot]).value_or(-1);
    const auto octets = OctetEdits();
    for (std::size_t i = 0; i < octets.size(); ++i)
        ViewSettings.IpOctets[i] = BytesOfEditText(octets[i]->text());
    ViewSettings.IpText = JoinIpOctets(ViewSettings.IpOctets);
    return true;
}

void TForm1::RevertViewOptions() {
    CheckBox1->setChecked(ViewSettings.Tcp);
    CheckBox2->setChecked(ViewSettings.Udp);
    CheckBox3->setChecked(ViewSettings.Icmp);
    switch (ViewSettings.Direction) {
        case FilterDirection::All:
            RadioButton3->setChecked(true);
            break;
        case FilterDirection::Input:
            RadioButton4->setChecked(true);
            break;
        case FilterDirection::Output:
            RadioButton5->setChecked(true);
            break;
        case FilterDirection::Through:
            RadioButton9->setChecked(true);
            break;
        case FilterDirection::InputOutput:
            RadioButton10->setChecked(true);
            break;
    }
    if (ViewSettings.PortMode == PortFilterMode::AllPorts)
        RadioButton1->setChecked(true);
    if (ViewSettings.PortMode == PortFilterMode::SelectPorts)
        RadioButton2->setChecked(true);
    switch (ViewSettings.AddressMode) {
        case AddressFilterMode::Local:
            RadioButton6->setChecked(true);
            break;
        case AddressFilterMode::DirectIp:
            RadioButton7->setChecked(true);
            break;
        case AddressFilterMode::DirectMac:
            RadioButton8->setChecked(true);
            break;
    }
    const auto ports = PortEdits();
    for (std::size_t slot = 0; slot < ports.size(); ++slot) {
        const std::int32_t port = ViewSettings.Ports[slot];
        SetEditTextUncut(ports[slot], port > 0 ? QString::number(port) : QString());
    }
    const auto octets = OctetEdits();
    for (std::size_t i = 0; i < octets.size(); ++i)
        SetEditTextUncut(octets[i], EditTextOfBytes(ViewSettings.IpOctets[i]));
    // Selecting "Direct IP" above may have set IpText from whatever the octet edits held (the
    // capture address when they were empty); the filter must compare with the address the panel
    // now shows.
    ViewSettings.IpText = JoinIpOctets(ViewSettings.IpOctets);
}

void TForm1::BitBtn1Click() {
    if (!Button1->isEnabled() &&
        ShowMessage(
            this, QStringLiteral("Now Capturing. Change the view options is data may be lost."),
            MessageIcon::Information, MessageButtons::YesNo, QString()) != MessageAnswer::Yes)
        return;
    if (!ApplyViewOptions())
        return;
    ShowRebuildProgress = true;
    UpdatePacketList(true);
}

void TForm1::BitBtn2Click() {
    RevertViewOptions();
}

void TForm1::ConnectViewOptionsHandlers() {
    // toggled fires only on a change: re-selecting the selected button runs nothing, while a
    // selection made in code runs the handler exactly as a click does.
    const auto onSelect = [this](QRadioButton* button, void (TForm1::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked)
                (this->*handler)();
        });
    };
    onSelect(RadioButton1, &TForm1::RadioButton1Click);
    onSelect(RadioButton2, &TForm1::RadioButton2Click);
    onSelect(RadioButton6, &TForm1::RadioButton6Click);
    onSelect(RadioButton7, &TForm1::RadioButton7Click);
    onSelect(RadioButton8, &TForm1::RadioButton8Click);

    const auto watch = [this](const auto& edits, void (TForm1::*keyUp)(QLineEdit*),
                              void (TForm1::*exit)(QLineEdit*)) {
        WatchEdits(
            this, edits, [this, keyUp](QLineEdit* edit) { (this->*keyUp)(edit); },
            [this, exit](QLineEdit* edit) { (this->*exit)(edit); });
    };
    watch(PortEdits(), &TForm1::Edit5KeyUp, &TForm1::Edit5Exit);
    watch(OctetEdits(), &TForm1::Edit11KeyUp, &TForm1::Edit11Exit);
    watch(MacEdits(), &TForm1::Edit21KeyUp, &TForm1::Edit21Exit);
    // MAC bytes are typed in upper case.
    for (QLineEdit* edit : MacEdits()) {
        connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
            if (text != text.toUpper())
                edit->setText(text.toUpper());
        });
    }
}

void TForm1::RadioButton1Click() {
    SetEditsUsable(PortEdits(), false);
}

void TForm1::RadioButton2Click() {
    SetEditsUsable(PortEdits(), true);
}

void TForm1::RadioButton6Click() {
    SetEditsUsable(OctetEdits(), false);
    SetEditsUsable(MacEdits(), false);
}

void TForm1::RadioButton7Click() {
    SetEditsUsable(OctetEdits(), true);
    SetEditsUsable(MacEdits(), false);
    const auto octets = OctetEdits();
    if (std::all_of(octets.begin(), octets.end(),
                    [](const QLineEdit* edit) { return edit->text().isEmpty(); })) {
        for (std::size_t i = 0; i < octets.size(); ++i)
            octets[i]->setText(QString::number(CaptureAddress[i]));
    }
    // The view filter and the marks of new rows compare with this address from now on, before
    // any "Update".
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < octets.size(); ++i)
        texts[i] = BytesOfEditText(octets[i]->text());
    ViewSettings.IpText = JoinIpOctets(texts);
}

void TForm1::RadioButton8Click() {
    SetEditsUsable(OctetEdits(), false);
    SetEditsUsable(MacEdits(), true);
}

void TForm1::Edit5KeyUp(QLineEdit* edit) {
    // A number that passes is shown in plain decimal at once.
    if (const auto port = CheckNumberEdit(this, edit, 65535, BadPortNumberText)) {
        if (const QString plain = QString::number(*port); edit->text() != plain)
            edit->setText(plain);
    }
}

void TForm1::Edit5Exit(QLineEdit* edit) {
    if (!edit->text().isEmpty())
        edit->setText(QString::number(EditNumber(edit).value_or(0)));
}

void TForm1::Edit11KeyUp(QLineEdit* edit) {
    if (RadioButton7->isChecked())
        CheckNumberEdit(this, edit, 255, BadIpAddressText);
}

void TForm1::Edit11Exit(QLineEdit* edit) {
    // An empty octet stays empty here, so "Update" can refuse it.
    if (!edit->text().isEmpty())
        edit->setText(QString::number(EditNumber(edit).value_or(0)));
}

void TForm1::Edit21KeyUp(QLineEdit*) {}

void TForm1::Edit21Exit(QLineEdit* edit) {
    QString text = edit->text();
    if (text.size() == 1)
        text.prepend(QLatin1Char('0'));
    edit->setText(text.toUpper());
}

void TForm1::Options2Click() {
    if (Form4 != nullptr)
        Form4->RunModal();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // "Update" is the window's default button and "Redo" its cancel button while the panel shows.
    const bool panelUsable = !TabControl3->isHidden() && TabControl3->isEnabled();
    const int key = event->key();
    if (panelUsable && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        (focused != nullptr ? focused : BitBtn1)->click();
        return;
    }
    if (panelUsable && key == Qt::Key_Escape) {
        BitBtn2->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

}  // namespace quillon
