// The detail views of the selected packet: hex dump, packet information and the ASCII View.
#include <QCheckBox>
#include <QFrame>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTableView>

#include "core/capture/CaptureSession.h"
#include "core/datagram/IpHeader.h"
#include "core/stats/TrafficStats.h"
#include "core/store/PacketStore.h"
#include "core/view/CharacterText.h"
#include "core/view/PacketDetailText.h"
#include "core/view/RecordAddresses.h"
#include "gui/dialogs/TForm2.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

// Returns the packet number of the first selected row and 0 when no row is selected. Callers treat
// 0 as "nothing to show". PacketList maps the row to the packet number, so the result follows the
// list's current order and filter.
std::int32_t TForm1::SelectedPacket() const {
    const QModelIndexList rows = ListView2->selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : PacketList->NumberAt(rows.first().row());
}

void TForm1::ShowPacketDetail() {
    const std::int32_t number = SelectedPacket();
    if (number == 0)
        return;
    // While the View Options panel is visible, the Packet Stream button's handler runs first, so
    // the details are shown on the panel that displays them.
    if (!TabControl3->isHidden())
        SpeedButton1Click();

    // Spans from the previous packet's rows would otherwise carry over onto the new rows.
    ListView1->clearSpans();
    ListView3->clearSpans();
    TPacketRecord record;
    std::vector<std::uint8_t> bytes;
    // Record and bytes in one copy: a capture keeping the newest may let the packet go.
    if (!Store.ReadPacket(number, record, bytes)) {
        ShowPacketGone();
        return;
    }
    // Set only once the read succeeds, so a packet that has already gone leaves the previous
    // number in place.
    detailPacket_ = number;
    const ByteView datagram(bytes.data(), bytes.size());

    std::vector<QStringList> info;
    for (const auto& [name, description] : PacketInfoRows(record, datagram))
        info.push_back({QString::fromStdString(name), QString::fromStdString(description)});
    // The names of both ends where one is known, and the programs while they are shown.
    const TrafficStats* stats = capture_->Statistics();
    // true asks for the source end and false for the destination end. A row is added only when
    // NameOf returns a name.
    if (const auto name = ProgramsNames().NameOf(RecordAddressText(record, datagram, true), stats))
        info.push_back({QStringLiteral("Source name"), ProgramsAndNames::NameText(*name)});
    if (const auto name = ProgramsNames().NameOf(RecordAddressText(record, datagram, false), stats))
        info.push_back({QStringLiteral("Destination name"), ProgramsAndNames::NameText(*name)});
    if (ProgramsNames().Current().ProcessColumn)
        info.push_back({QStringLiteral("Process"), ProgramsNames().ProcessText(record, stats)});
    PacketInfo->SetRows(std::move(info));

    // With "View Data Only" checked, the dump starts at the packet's data offset. Otherwise it
    // starts at byte 0. All the bytes are passed either way.
    const std::size_t first = CheckBox4->isChecked() ? PacketDataStart(record, datagram) : 0;
    HexDump->SetBytes(bytes, first);
    // After the dump: the field chosen again has its bytes highlighted in the new bytes.
    ShowPacketTree(bytes);
}

// Fills Form2 with the ASCII lines of the selected packet, mapped through characters_. When the
// packet can no longer be read, ShowPacketGone runs instead.
void TForm1::ShowAsciiView() {
    const std::int32_t number = SelectedPacket();
    if (number == 0 || Form2 == nullptr)
        return;
    TPacketRecord record;
    std::vector<std::uint8_t> bytes;
    if (Store.ReadPacket(number, record, bytes)) {
        const ByteView datagram(bytes.data(), bytes.size());
        // Always starts at the data, whatever "View Data Only" says.
        const std::size_t first = PacketDataStart(record, datagram);
        QStringList lines;
        for (const std::string& line : AsciiViewLines(datagram.Slice(first, datagram.size())))
            lines.push_back(QString::fromStdString(CharacterText(line, characters_)));
        Form2->SetText(lines.join(QLatin1Char('\n')));
    } else {
        ShowPacketGone();
    }
    // Form2 is shown and brought forward even when the packet could not be read.
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::ListView2Click() {
    ShowPacketDetail();
}
void TForm1::ListView2KeyUp() {
    ShowPacketDetail();
}
void TForm1::CheckBox4Click() {
    ShowPacketDetail();
}
void TForm1::Button3Click() {
    ShowAsciiView();
}
void TForm1::ListView1DblClick() {
    ShowAsciiView();
}

}  // namespace quillon
