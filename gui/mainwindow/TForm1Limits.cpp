// The capture limits (Options > "Capture limits"), the rotating files of a pcap capture to a file,
// and what the window does when packets leave memory, all kept in quillon.ini.
#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTableView>

#include "core/capture/CaptureSession.h"
#include "core/store/PacketStore.h"
#include "core/view/Ipv6NotWrittenText.h"
#include "core/view/LimitText.h"
#include "gui/dialogs/CaptureLimitsDialog.h"
#include "gui/dialogs/FlowExportDialog.h"
#include "gui/dialogs/TForm2.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/protocoltree/ProtocolTreeView.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {
namespace {

const QString PacketGoneText = QStringLiteral("This packet is no longer in memory");

}  // namespace

void TForm1::BuildLimitControls() {
    CaptureLimits1 = new QAction(QStringLiteral("Capture limits..."), Options1);
    CaptureLimits1->setObjectName(QStringLiteral("CaptureLimits1"));
    Options1->insertAction(Savestreamoptions1->menuAction(), CaptureLimits1);
    connect(CaptureLimits1, &QAction::triggered, this, &TForm1::CaptureLimits1Click);
    FlowExport1 = new QAction(QStringLiteral("Flow export..."), Options1);
    FlowExport1->setObjectName(QStringLiteral("FlowExport1"));
    Options1->insertAction(Savestreamoptions1->menuAction(), FlowExport1);
    connect(FlowExport1, &QAction::triggered, this, &TForm1::FlowExport1Click);
}

void TForm1::FlowExport1Click() {
    if (const std::optional<FlowExportSettings> choice =
            RunFlowExportDialog(this, capture_->FlowExport().Settings()))
        capture_->FlowExport().SetSettings(*choice);
}

void TForm1::CaptureLimits1Click() {
    if (const std::optional<CaptureLimitSettings> choice =
            RunCaptureLimitsDialog(this, limitSettings_))
        SetCaptureLimitSettings(*choice);
}

void TForm1::SetCaptureLimitSettings(const CaptureLimitSettings& settings) {
    limitSettings_ = Clamped(settings);
    // The packet numbers the list may show grow with the limits.
    FitWidthsToFont();
}

void TForm1::DropLeftPackets() {
    const std::int32_t first = Store.FirstPacket();
    if (first <= 1)
        return;
    // A list of single selection moves the highlight of a removed row to the next one; the
    // highlight would then run along with the oldest packets and the views follow it. It goes
    // instead, and the views say the packet has left.
    const int current = ListView2->currentIndex().row();
    if (current >= 0 && ListedPacket(current) < first)
        ListView2->selectionModel()->clear();
    const std::int32_t shown = detailPacket_;
    PacketList->DropBefore(first);
    if (shown != 0 && shown < first)
        ShowPacketGone();
}

void TForm1::ShowPacketGone() {
    detailPacket_ = 0;
    // One row across the whole table in each view, so the text is never cut.
    PacketInfo->SetRows({{PacketGoneText}});
    ListView3->clearSpans();
    ListView3->setSpan(0, 0, 1, PacketInfo->columnCount());
    if (Form2 != nullptr)
        Form2->SetText(PacketGoneText);
    HexDump->ShowNotice(PacketGoneText);
    ProtocolTree->Clear();
    ListView1->clearSpans();
    ListView1->setSpan(0, 0, 1, HexDump->columnCount());
}

void TForm1::ShowRotation() {
    QLabel* panel = StatusPanels[3];
    QStringList lines;
    const RotationStatus* rotation = capture_->Rotation();
    if (rotation != nullptr && CaptureMode == quillon::CaptureMode::Pcap)
        lines << QStringLiteral("Writing %1\n%2 files")
                     .arg(QString::fromStdString(rotation->CurrentFile()))
                     .arg(rotation->Files());
    // The program's own forms hold IPv4 only: say how many IPv6 datagrams they did not get.
    if (const std::uint64_t notWritten = capture_->Ipv6NotWritten(); notWritten > 0)
        lines << QString::fromStdString(Ipv6NotWrittenLine(notWritten));
    if (const QString flows = capture_->FlowExport().StatusText(); !flows.isEmpty())
        lines << flows;
    panel->setToolTip(ShownLiterally(lines.join(QLatin1Char('\n'))));
}

QString TForm1::LimitReachedText() const {
    return QString::fromStdString(
        quillon::LimitReachedText(Store.LimitThatStopped(), Store.CaptureMemoryLimit()));
}

}  // namespace quillon
