// The View Options panel: the editor of ViewSettings. Taking the panel into ViewSettings
// (ApplyViewOptions, also run by Capture Start), putting it back (RevertViewOptions), "Update" and
// "Redo" with Enter and Esc as the window's default and cancel keys, and a conversation the
// Statistics window asks to show. Also the "Filter Options" menu entry, which opens the other
// filter editor, and the way the options file reaches both.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/datagram/IpHeader.h"
#include "core/filters/ConversationExpression.h"
#include "core/filters/FilterExpression.h"
#include "core/stats/TrafficStats.h"
#include "gui/dialogs/TForm4.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/EditChecks.h"
#include "gui/widgets/ExpressionTexts.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

bool TForm1::ApplyViewOptions() {
    if (TabControl3->RadioButton7->isChecked()) {
        for (QLineEdit* edit : TabControl3->OctetEdits()) {
            if (edit->text().isEmpty()) {
                ShowMessage(this, BadIpAddressText, MessageIcon::Error);
                return false;
            }
        }
    }
    ViewSettings = TabControl3->TakeSettings(ViewSettings);
    return true;
}

void TForm1::RevertViewOptions() {
    const FilterSettings inForce = ViewSettings;
    TabControl3->ShowSettings(inForce);
    // Selecting "Direct IP" above may have set IpText from whatever the octet edits held (the
    // capture address when they were empty); the filter must compare with the address the panel
    // now shows.
    ViewSettings.IpText = JoinIpOctets(ViewSettings.IpOctets);
}

void TForm1::BitBtn1Click() {
    if (StartWaits() &&
        ShowMessage(
            this, QStringLiteral("Now Capturing. Change the view options is data may be lost."),
            MessageIcon::Information, MessageButtons::YesNo, QString()) != MessageAnswer::Yes)
        return;
    if (!ApplyViewOptions())
        return;
    // With no view expression the list is rebuilt at once, as ever.
    ApplyDisplayExpression();
}

void TForm1::BitBtn2Click() {
    RevertViewOptions();
}

bool TForm1::ShowConversation(const Conversation& row) {
    if (!TabControl3->isEnabled() || CaptureMode != quillon::CaptureMode::Memory)
        return false;
    // The view expression alone, so the field's clear button takes it back; the panel stays.
    const FilterConversation ends{row.AddressA, row.AddressB, row.PortA, row.PortB, row.Protocol};
    // Addresses and ports as the program writes them, in a field that takes plain text.
    DisplayFilterEdit->setText(
        QString::fromStdString(ConversationExpression(ends)));  // not outside text
    ApplyDisplayExpression();
    return true;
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

// --- The Filter options dialog ---

void TForm1::Options2Click() {
    if (Form4 == nullptr)
        return;
    Form4->SetCaptureAddress(CaptureAddress);
    Form4->SetExpressionHistory(captureExpressionHistory_);
    Form4->CaptureExpression->setEditText(QString::fromStdString(captureExpression_));
    CaptureFilterOptions options{CaptureSettings, CaptureMemoryMb, captureExpression_};
    Form4->RunModal(options);
    SetCaptureOptions(options);
    SetCaptureExpression(options.Expression);
}

void TForm1::ApplyCaptureOptions() {
    if (Form4 == nullptr)
        return;
    CaptureFilterOptions options{CaptureSettings, CaptureMemoryMb, captureExpression_};
    Form4->ApplyCaptureOptions(options);
    SetCaptureOptions(options);
    SetCaptureExpression(options.Expression);
}

void TForm1::RevertCaptureOptions() {
    if (Form4 != nullptr)
        Form4->RevertCaptureOptions({CaptureSettings, CaptureMemoryMb, captureExpression_});
}

void TForm1::SetCaptureExpression(const std::string& expression) {
    captureExpression_ = TrimmedExpression(expression);
    captureExpressionHistory_ = WithExpressionInHistory(captureExpressionHistory_,
                                                        QString::fromStdString(captureExpression_));
    ShowSourceInTitle();
}

// --- The options file ---

void TForm1::SetDiskFlush(bool on) {
    DiskFlush = on;
}

void TForm1::SetCaptureOptions(const CaptureFilterOptions& options) {
    CaptureSettings = options.Settings;
    CaptureMemoryMb = options.CaptureMemoryMb;
}

void TForm1::LoadViewOptions(const FilterEditorState& state) {
    TabControl3->LoadState(state);
    ViewSettings = SettingsFromLoadedState(TabControl3->State());
}

void TForm1::SetDefaultViewOptions() {
    TabControl3->SelectDefaults();
    ViewSettings = FilterSettings{};
}

FilterEditorState TForm1::ViewOptionsState() const {
    return TabControl3->State();
}

}  // namespace quillon
