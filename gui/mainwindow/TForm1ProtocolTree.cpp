// What each packet says: the "Protocol Tree" panel, the packet list's Info column and File >
// "Export Packet Details...".
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QToolButton>

#include "core/dissect/Dissect.h"
#include "core/store/PacketStore.h"
#include "core/util/Format.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/protocoltree/ProtocolTreeView.h"

namespace quillon {

// The two checkable View entries start from the defaults of a fresh WindowSettings; ApplySettings
// sets them again from quillon.ini when that file exists.
void TForm1::BuildDetailEntries() {
    View1->addSeparator();
    InfoColumn1 = View1->addAction(QStringLiteral("&Info column"));
    InfoColumn1->setObjectName(QStringLiteral("InfoColumn1"));
    InfoColumn1->setCheckable(true);
    InfoColumn1->setToolTip(
        QStringLiteral("What each packet is, in one line, at the right end of the list."));
    ProtocolTree1 = View1->addAction(QStringLiteral("Protocol &tree"));
    ProtocolTree1->setObjectName(QStringLiteral("ProtocolTree1"));
    ProtocolTree1->setCheckable(true);
    ProtocolTree1->setToolTip(
        QStringLiteral("The \"Protocol Tree\" button of the lower area: the fields of the "
                       "selected packet."));
    connect(InfoColumn1, &QAction::triggered, this, &TForm1::InfoColumn1Click);
    connect(ProtocolTree1, &QAction::triggered, this, &TForm1::ProtocolTree1Click);
    const WindowSettings defaults;
    ShowInfoColumn(defaults.View.InfoColumn);
    ShowProtocolTreeButton(defaults.View.ProtocolTree);
}

// triggered comes after the check has toggled, so isChecked is already the new state.
void TForm1::InfoColumn1Click() {
    ShowInfoColumn(InfoColumn1->isChecked());
}

void TForm1::ProtocolTree1Click() {
    ShowProtocolTreeButton(ProtocolTree1->isChecked());
}

void TForm1::ShowInfoColumn(bool on) {
    // The check is set before the early return, so a call from the settings keeps the entry in
    // step even when the column already matches; returning then also leaves a width the user chose
    // untouched.
    InfoColumn1->setChecked(on);
    if (PacketList->InfoColumnShown() == on)
        return;
    PacketList->ShowInfoColumn(on);
    if (on) {
        // Room for a line of the usual kind; the user can widen it.
        const int column = PacketList->InfoColumn();
        // The width this sample line takes in the list's font sets the column's first width.
        ListView2->horizontalHeader()->resizeSection(
            column, ListView2->fontMetrics().horizontalAdvance(QStringLiteral(
                        "Standard query response 0x1a2b A www.example.example A 198.51.100.7")));
    }
    SizeListColumns();
}

void TForm1::ShowProtocolTreeButton(bool on) {
    ProtocolTree1->setChecked(on);
    SpeedButton4->setVisible(on);
    // Hiding the button while its panel is showing moves the lower area to the packet stream, so
    // it is not left on a panel that has no button.
    if (!on && SpeedButton4->isChecked())
        ShowLowerPanel(LowerPanel::PacketStream);
}

void TForm1::SpeedButton4Click() {
    ShowLowerPanel(LowerPanel::ProtocolTree);
}

void TForm1::ShowPacketTree(const std::vector<std::uint8_t>& datagram) {
    // Each packet alone: a TCP segment's numbers count from itself.
    ProtocolTree->ShowDissection(Dissect(ByteView(datagram.data(), datagram.size())));
}

void TForm1::ExportPacketDetails1Click() {
    // No second save starts while one runs, and no dialog opens when nothing is listed to save.
    if (SaveRunning() || SaidNothingToSave())
        return;
    const SaveDialogRequest request{this, QStringLiteral("Export Packet Details"),
                                    QStringLiteral("JSON packet details|*.json"),
                                    QStringLiteral("json"), nullptr};
    const QString path = RunSaveDialog(request);
    if (!path.isEmpty())
        StartSave(SaveForm::PacketDetailsJson, path);
    // The next file dialog starts in the program's folder, whether the export began or the dialog
    // was cancelled.
    SetDialogFolder(QString::fromStdString(ProgramDir()));
}

}  // namespace quillon
