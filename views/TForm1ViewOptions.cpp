// The View Options panel: the editor of ViewSettings.
//
// Here so far: taking the panel into ViewSettings (ApplyViewOptions, also run by Capture Start),
// putting it back (RevertViewOptions), "Update" and "Redo", and Enter and Esc as the window's
// default and cancel keys. The handlers that enable and colour the edits (RadioButton1Click,
// RadioButton2Click, RadioButton6Click, RadioButton7Click, RadioButton8Click) and check typed
// text (Edit5KeyUp/Edit5Exit for the port edits, Edit11KeyUp/Edit11Exit for the octet edits,
// Edit21KeyUp/Edit21Exit for the MAC edits) belong in this file as well.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "common/NumberText.h"
#include "views/TForm1.h"

namespace quillon {

// The slot order is what links Ports[slot] to an edit: slots 0 to 5 are Edit5 to Edit10, and slots
// 6 to 11 are Edit15 to Edit20. Both ApplyViewOptions and RevertViewOptions go through this list.
std::array<QLineEdit*, PortSlotCount> TForm1::PortEdits() const {
    return {Edit5,  Edit6,  Edit7,  Edit8,  Edit9,  Edit10,
            Edit15, Edit16, Edit17, Edit18, Edit19, Edit20};
}

// Edit11 to Edit14 hold IpOctets[0] to IpOctets[3] in that order.
std::array<QLineEdit*, 4> TForm1::OctetEdits() const {
    return {Edit11, Edit12, Edit13, Edit14};
}

// Neither ApplyViewOptions nor RevertViewOptions reads these edits.
std::array<QLineEdit*, 6> TForm1::MacEdits() const {
    return {Edit21, Edit22, Edit23, Edit24, Edit25, Edit26};
}

// The empty-octet check runs before any field is written, so a refused apply leaves ViewSettings
// untouched. BitBtn1Click stops on false.
bool TForm1::ApplyViewOptions() {
    if (RadioButton7->isChecked()) {
        for (QLineEdit* edit : OctetEdits()) {
            if (edit->text().isEmpty()) {
                ShowMessage(this, QStringLiteral("Bad IP address. Please check number!"),
                            MessageIcon::Error);
                return false;
            }
        }
    }
    ViewSettings.Tcp = CheckBox1->isChecked();
    ViewSettings.Udp = CheckBox2->isChecked();
    ViewSettings.Icmp = CheckBox3->isChecked();
    // Each field is written only when one of its buttons is checked; with none checked, the
    // previous value stays.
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
        ViewSettings.Ports[slot] = ParseNumberText(ports[slot]->text().toStdString()).value_or(-1);
    const auto octets = OctetEdits();
    for (std::size_t i = 0; i < octets.size(); ++i)
        ViewSettings.IpOctets[i] = octets[i]->text().toStdString();
    // Rebuilt after the octets are copied, so IpText always matches the octets just taken.
    ViewSettings.IpText = JoinIpOctets(ViewSettings.IpOctets);
    return true;
}

// Writes ViewSettings back into the controls as it stands, with no checks. Reverting after an
// apply shows what was applied.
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
        // Any port of 0 or less, including the -1 stored for an empty slot, shows as an empty
        // edit. Applying again then stores -1 for that slot.
        ports[slot]->setText(port > 0 ? QString::number(port) : QString());
    }
    const auto octets = OctetEdits();
    for (std::size_t i = 0; i < octets.size(); ++i)
        octets[i]->setText(QString::fromStdString(ViewSettings.IpOctets[i]));
}

void TForm1::BitBtn1Click() {
    // A disabled Button1 is taken to mean a capture is running. In that case the user must answer
    // Yes before anything is applied, and any other answer leaves both the settings and the list
    // alone.
    if (!Button1->isEnabled() &&
        ShowMessage(
            this, QStringLiteral("Now Capturing. Change the view options is data may be lost."),
            MessageIcon::Information, MessageButtons::YesNo, QString()) != MessageAnswer::Yes)
        return;
    if (!ApplyViewOptions())
        return;
    // Set before the rebuild so that UpdatePacketList(true) sees it.
    ShowRebuildProgress = true;
    UpdatePacketList(true);
}

void TForm1::BitBtn2Click() {
    RevertViewOptions();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // "Update" is the window's default button and "Redo" its cancel button while the panel shows.
    const bool panelUsable = !TabControl3->isHidden() && TabControl3->isEnabled();
    const int key = event->key();
    if (panelUsable && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Enter clicks whichever push button has focus, for example "Redo" when it is focused.
        // Only when focus is elsewhere does it press "Update".
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        (focused != nullptr ? focused : BitBtn1)->click();
        return;
    }
    if (panelUsable && key == Qt::Key_Escape) {
        BitBtn2->click();
        return;
    }
    // Other keys, and every key while the panel is hidden or disabled, go to the base window
    // handler.
    QMainWindow::keyPressEvent(event);
}

}  // namespace quillon
