// Capture Start and Stop, the capture mode, the catch-up with the worker and the supervision of a
// running capture.
#include <pcap/pcap.h>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "core/capture/CaptureSession.h"
#include "core/sources/SourceErrorText.h"
#include "core/util/Format.h"
#include "core/util/ProgramLocations.h"
#include "core/view/StatusTexts.h"
#include "gui/mainwindow/AdapterBar.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/protocoltree/ProtocolTreeView.h"
#include "gui/streams/ConnectionsWindow.h"
#include "gui/streams/FollowStreamWindow.h"
#include "gui/widgets/ExpressionCheck.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {
namespace {

bool IsFileMode(CaptureMode mode) {
    return mode != CaptureMode::Memory;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The informative text under a failed capture step: the reason with the system's text and, for a
// missing right (the capture helper lacks its capability, or the user may not run it), how to get
// it.
QString CaptureFailureHint(const HelperOpening& opening, const QString& adapter) {
    const QString detail = Text(OpeningFailureText(opening));
    // The helper ran but found no such interface: the adapter went away (unplugged, its veth
    // deleted) since the list was made.
    if (opening.Created && !opening.Bound)
        return QStringLiteral(
                   "The adapter %1 cannot be opened: it is gone or no longer up. Choose another "
                   "adapter in Select Adapter and press Capture Start again. The packets in "
                   "memory are kept.\n(%2)")
            .arg(adapter, detail);
    if (!LacksCaptureRight(opening))
        return detail;
    if (ProgramRunsInstalled())
        return QStringLiteral(
                   "Quillon captures packets through its capture helper, which only members of "
                   "the quillon group may run. Join the group (sudo adduser $USER quillon), then "
                   "log out and in again.\n(%1)")
            .arg(detail);
    return QStringLiteral(
               "Quillon needs the CAP_NET_RAW capability on its capture helper (quillon-capture "
               "beside the program) to capture packets, and the helper does not have it. Start "
               "Quillon through scripts/run, which grants it, or ask the administrator to grant "
               "it to the helper.\n(%1)")
        .arg(detail);
}

}  // namespace

// --- Capture Mode menu ---

void TForm1::ReadCaptureMode() {
    // Each checked entry overrides the ones before it; with none checked the mode is Memory.
    auto mode = quillon::CaptureMode::Memory;
    if (ToMemory1->isChecked())
        mode = quillon::CaptureMode::Memory;
    if (BinaryTypeAddEthrehead1->isChecked())
        mode = quillon::CaptureMode::BinaryFull;
    if (BinaryTypeDatasectiononly2->isChecked())
        mode = quillon::CaptureMode::BinaryDataOnly;
    if (ASCIIType2->isChecked())
        mode = quillon::CaptureMode::Ascii;
    if (PcapType2->isChecked())
        mode = quillon::CaptureMode::Pcap;
    CaptureMode = mode;
}

void TForm1::CheckCaptureMode(quillon::CaptureMode mode) {
    ToMemory1->setChecked(mode == quillon::CaptureMode::Memory);
    BinaryTypeAddEthrehead1->setChecked(mode == quillon::CaptureMode::BinaryFull);
    BinaryTypeDatasectiononly2->setChecked(mode == quillon::CaptureMode::BinaryDataOnly);
    ASCIIType2->setChecked(mode == quillon::CaptureMode::Ascii);
    PcapType2->setChecked(mode == quillon::CaptureMode::Pcap);
}

std::optional<quillon::CaptureMode> TForm1::CheckedCaptureMode() const {
    // The four modes of the options file; the pcap mode is quillon.ini's (Capture/PcapMode).
    const std::pair<QAction*, quillon::CaptureMode> entries[] = {
        {ToMemory1, quillon::CaptureMode::Memory},
        {BinaryTypeAddEthrehead1, quillon::CaptureMode::BinaryFull},
        {BinaryTypeDatasectiononly2, quillon::CaptureMode::BinaryDataOnly},
        {ASCIIType2, quillon::CaptureMode::Ascii}};
    for (const auto& [entry, mode] : entries) {
        if (entry->isChecked())
            return mode;
    }
    return std::nullopt;
}

void TForm1::ToMemory1Click() {
    CheckCaptureMode(quillon::CaptureMode::Memory);
}
void TForm1::BinaryTypeAddEthrehead1Click() {
    CheckCaptureMode(quillon::CaptureMode::BinaryFull);
}
void TForm1::BinaryTypeDatasectiononly2Click() {
    CheckCaptureMode(quillon::CaptureMode::BinaryDataOnly);
}
void TForm1::ASCIIType2Click() {
    CheckCaptureMode(quillon::CaptureMode::Ascii);
}

// --- Capture Start ---

void TForm1::Button1Click() {
    if (TerminateRequested())
        return;
    // A command's capture asked before it came here.
    if (captureSource_ == CaptureSource::Adapter && !Capturing() && !MayDiscardPacketsIfAsked())
        return;
    const CaptureSource source = captureSource_;
    const bool checking = CheckCaptureExpressionFirst([this, source] {
        // A command's capture came here through Capture Start too.
        captureSource_ = source;
        StartCheckedCapture();
        if (!Capturing())
            captureSource_ = CaptureSource::Adapter;
    });
    if (!checking)
        StartCheckedCapture();
}

bool TForm1::CheckCaptureExpressionFirst(std::function<void()> start) {
    if (captureExpression_.empty())
        return false;
    // One start at a time: a second request while the first is checked is dropped.
    if (CaptureExpressionCheckRunning())
        return true;
    startAfterCheck_ = std::move(start);
    capture_->BeginCheck();
    Panel1->SetStartEnabled(false);
    // Ethernet, as most adapters are; the helper compiles it again for the adapter's own link
    // type, and a file or stream for its own, each reporting its own failure.
    captureCheck_->Check(DLT_EN10MB, QString::fromStdString(captureExpression_));
    return true;
}

bool TForm1::CaptureExpressionCheckRunning() const {
    return captureCheck_ != nullptr && captureCheck_->Running();
}

void TForm1::CaptureExpressionChecked(const QString& expression, const QString& fault) {
    std::function<void()> start = std::move(startAfterCheck_);
    startAfterCheck_ = nullptr;
    capture_->EndCheck();
    if (!Capturing())
        Panel1->SetStartEnabled(true);
    if (!fault.isEmpty()) {
        ShowMessage(
            MessageRequest{this, QStringLiteral("The capture filter expression is not valid."),
                           QStringLiteral("Quillon"), MessageIcon::Error, MessageButtons::Ok,
                           QStringLiteral("%1\n%2").arg(expression, fault)});
        return;
    }
    if (start && !Capturing() && !TerminateRequested())
        start();
}

void TForm1::StartCheckedCapture() {
    // A reset would pull the records from under the save that is reading them.
    if (SaveRunning()) {
        ShowMessage(this,
                    QStringLiteral("Packets are being saved. Start the capture when the save "
                                   "has ended."),
                    MessageIcon::Information);
        return;
    }
    capture_->Hold(true);
    capture_->SetIpVersions(ipVersions_);
    ReadCaptureMode();
    if (CaptureMode == quillon::CaptureMode::BinaryFull ||
        CaptureMode == quillon::CaptureMode::BinaryDataOnly) {
        SaveDialog1 = {this, QStringLiteral("Save packet(Binary type)"),
                       QStringLiteral("Packet data|*.pd"), QStringLiteral("pd")};
    } else if (CaptureMode == quillon::CaptureMode::Ascii) {
        SaveDialog1 = {this, QStringLiteral("Save packet(ASCII type)"),
                       QStringLiteral("ASCII Packet data|*.txt"), QStringLiteral("txt")};
    } else if (CaptureMode == quillon::CaptureMode::Pcap) {
        SaveDialog1 = {this, QStringLiteral("Save packet(pcap type)"),
                       QStringLiteral("pcap capture file|*.pcap"), QStringLiteral("pcap")};
    }
    if (IsFileMode(CaptureMode)) {
        const QString path = RunSaveDialog(SaveDialog1);
        if (path.isEmpty())
            return;
        // A file that cannot be deleted or created starts no capture.
        const std::string file = QFile::encodeName(AbsoluteDialogPath(path)).toStdString();
        if (capture_->OpenOutputFile(file, CaptureMode, Rotation(limitSettings_)) !=
            CaptureSession::OpenResult::Opened) {
            ShowMessage(MessageRequest{
                this, QStringLiteral("Disk write error."), QStringLiteral("Quillon"),
                MessageIcon::Information, MessageButtons::Ok,
                QString::fromLocal8Bit(WithSystemText(file, capture_->LastOpenError()))});
            return;
        }
        TabControl3->setEnabled(false);
        SpeedButton3->setEnabled(false);
    }
    // From here on the file dialogs start in the program's folder, in every capture mode.
    SetDialogFolder(QString::fromStdString(ProgramDir()));
    if (captureSource_ == CaptureSource::Command) {
        StartCommandStream();
        return;
    }
    StartOpenedCapture(OpenSource());
}

bool TForm1::OpenSource() {
    capture_->SetCaptureExpression(captureExpression_);
    if (captureSource_ != CaptureSource::Adapter)
        return OpenCaptureSource();
    // Each step is tried even after one before it failed, so each failure shows its own message;
    // the first failure of the capture layer says why in the box. The window stays, idle, with
    // its packets: an adapter that cannot be opened is no reason to lose them or the program.
    SelectAdapter();
    bool layerFailed = false;
    HelperOpening opening;
    opening.Error = capture_->LastLayerError();
    auto layerMessage = [&](const QString& text, MessageIcon icon) {
        const QString hint =
            layerFailed ? QString() : CaptureFailureHint(opening, Panel1->AdapterLine());
        layerFailed = true;
        ShowMessage(
            MessageRequest{this, text, QStringLiteral("Quillon"), icon, MessageButtons::Ok, hint});
    };
    if (!capture_->StartLayer())
        layerMessage(QStringLiteral("Winsock が初期化できませんでした。"), MessageIcon::None);
    // The capture helper takes the remaining steps; each that failed shows its own message.
    opening = capture_->OpenAdapter(CaptureAddress, CaptureInterface);
    if (!opening.Created)
        layerMessage(QStringLiteral("ソケットが作成できませんでした。"), MessageIcon::None);
    if (!opening.Bound)
        layerMessage(QStringLiteral("bind 出来ませんでした。"), MessageIcon::None);
    // The user runs as many capture helpers as the system allows: nothing was opened.
    if (!opening.Admitted) {
        ShowMessage(MessageRequest{this, QStringLiteral("The capture was not started."),
                                   QStringLiteral("Quillon"), MessageIcon::Error,
                                   MessageButtons::Ok, Text(opening.Error)});
        return false;
    }
    // The adapter opened but would not take the expression: the capture is not started.
    if (opening.Created && opening.Bound && !opening.Filtered) {
        ShowMessage(
            MessageRequest{this, QStringLiteral("The capture filter expression is not valid."),
                           QStringLiteral("Quillon"), MessageIcon::Error, MessageButtons::Ok,
                           QStringLiteral("%1\n%2").arg(Text(capture_->CaptureExpression()),
                                                        Text(opening.Error))});
        return false;
    }
    if (!opening.ReceivingAll) {
        layerMessage(QStringLiteral("プロミスキャストモードに移行出来ませんでした。"),
                     MessageIcon::Error);
        return false;
    }
    return true;
}

void TForm1::StartOpenedCapture(bool opened) {
    // Nothing is reset before the source is open, so a source that fails replaces nothing.
    if (!opened) {
        EndFileCapture();
        return;
    }
    if (!ResetCaptureStore() || !ApplyViewOptions()) {
        capture_->DropPendingSource();
        EndFileCapture();
        return;
    }
    StartCapture();
}

bool TForm1::ResetCaptureStore() {
    // The stream windows' threads read the stored packets: they stop before the packets go.
    if (followWindow_)
        followWindow_->StopRebuilding();
    if (connectionsWindow_)
        connectionsWindow_->StopAnalysing();
    // The rows go before the records they point at.
    PacketList->Clear();
    HexDump->Clear();
    ProtocolTree->Clear();
    walkedPackets_ = 0;
    savedPacketCount_ = 0;
    packetsFromFiles_ = false;
    if (ipv6Listed_) {
        ipv6Listed_ = false;
        SizeListColumns();
    }
    detailPacket_ = 0;
    const bool reset = capture_->ResetStore(CaptureMemoryMb, StoreLimits(limitSettings_));
    ForgetDisplayAnswers();
    if (!reset)
        ShowMessage(this, QStringLiteral("A memory can't be secured. Confirm an option."),
                    MessageIcon::Error);
    shownPacketCount_ = 0;
    SetStatusPanel(1, Text(TotalPacketCountText(0)));
    SetStatusPanel(2, Text(ViewPacketCountText(0)));
    SetStatusPanel(3, Text(CaptureSizeText(0)));
    ShowRotation();
    return reset;
}

void TForm1::StartCapture() {
    // The source was opened before the store was reset (OpenSource).
    // The program is ending: nothing may capture any more (the opened handle goes with it).
    if (TerminateRequested()) {
        capture_->DropPendingSource();
        EndFileCapture();
        return;
    }
    HexDump->Clear();
    ProtocolTree->Clear();
    PacketInfo->Clear();
    Options2->setEnabled(false);
    CaptureLimits1->setEnabled(false);
    IpVersions1->setEnabled(false);
    CaptureMode1->setEnabled(false);
    Savestreamoptions1->setEnabled(false);
    Panel1->ShowCapturing(true);
    CaptureFromCommand1->setEnabled(false);
    ShowSourceInTitle();
    ReadCaptureMode();
    // A capture file always loads into memory, whatever the Capture Mode says.
    if (captureSource_ == CaptureSource::File)
        CaptureMode = quillon::CaptureMode::Memory;
    CaptureOptions options;
    options.Settings = CaptureSettings;
    options.Mode = CaptureMode;
    options.CaptureMemoryMb = CaptureMemoryMb;
    options.DiskFlush = DiskFlush;
    // Programs for an adapter's capture only; names and look-ups as the View menu says.
    ProgramsAndNames::Source source = ProgramsAndNames::Source::Adapter;
    if (captureSource_ == CaptureSource::File)
        source = ProgramsAndNames::Source::File;
    else if (captureSource_ == CaptureSource::Command)
        source = ProgramsAndNames::Source::Command;
    ProgramsNames().PrepareCapture(capture_->Statistics(), source);
    capture_->Start(options, HostAddress);
}

// --- Capture Stop ---

void TForm1::Button2Click() {
    capture_->Hold(true);
    capture_->TerminateWorker();
    if (IsFileMode(CaptureMode))
        EndFileCapture();
    StopCapture();
}

void TForm1::StopCapture() {
    AbandonCommandStream();
    Options2->setEnabled(true);
    CaptureLimits1->setEnabled(true);
    IpVersions1->setEnabled(true);
    CaptureMode1->setEnabled(true);
    Savestreamoptions1->setEnabled(true);
    Panel1->ShowCapturing(false);
    CaptureFromCommand1->setEnabled(true);
    capture_->Stop();
    if (captureSource_ == CaptureSource::File)
        packetsFromFiles_ = true;
    captureSource_ = CaptureSource::Adapter;
    // However the capture ended, its file is closed and the View Options panel comes back.
    EndFileCapture();
}

void TForm1::EndFileCapture() {
    capture_->CloseOutputFile();
    TabControl3->setEnabled(true);
    SpeedButton3->setEnabled(true);
}

bool TForm1::Capturing() const {
    return capture_->Capturing();
}

bool TForm1::StartWaits() const {
    // Capture Start waits for a capture, a check of its expression or a save to end.
    const CaptureController::Phase phase = capture_->CurrentPhase();
    return SaveRunning() ||
           (phase != CaptureController::Phase::Idle && phase != CaptureController::Phase::Stopping);
}

std::int32_t TForm1::UnsavedPackets() const {
    // A capture to a file counts its packets but keeps none in memory.
    if (Store.CaptureMemoryUsed() == 0 || packetsFromFiles_)
        return 0;
    return std::max(0, Store.PacketCount() - savedPacketCount_);
}

bool TForm1::MayDiscardPackets() {
    const std::int32_t unsaved = UnsavedPackets();
    if (unsaved == 0)
        return true;
    return ShowMessage(this,
                       QStringLiteral("%1 packets in memory have not been saved. Discard them?")
                           .arg(unsaved),
                       MessageIcon::Information, MessageButtons::YesNo) == MessageAnswer::Yes;
}

bool TForm1::MayDiscardPacketsIfAsked() {
    return !askBeforeDiscarding_ || MayDiscardPackets();
}

// --- Catch-up with the worker ---

void TForm1::CatchUpWithCapture() {
    if (listUpdateRunning_)
        return;
    const std::int32_t count = Store.PacketCount();
    if (count != shownPacketCount_) {
        shownPacketCount_ = count;
        SetStatusPanel(1, Text(TotalPacketCountText(count)));
        SetStatusPanel(3, Text(CaptureSizeText(Store.CaptureSize())));
        if (CaptureMode == quillon::CaptureMode::Memory) {
            DropLeftPackets();
            UpdatePacketList(false);
        }
        SetStatusPanel(2, Text(ViewPacketCountText(ListedRows())));
    }
    ShowSourceProgress();
    ShowRotation();
    capture_->CaughtUp(Capturing());
    CheckSourceEnd();
}

// --- Supervision ---

void TForm1::Timer1Timer() {
    // While a command's stream opens nothing records yet: nothing to supervise.
    const CaptureController::Verdict verdict =
        capture_->Supervise(Capturing() && !commandStreamTimer_->isActive());
    switch (verdict.Then) {
        case CaptureController::Verdict::Action::None:
            break;
        case CaptureController::Verdict::Action::LimitReached: {
            StopCapture();
            MessageRequest message;
            message.Owner = this;
            message.Text = QStringLiteral("It met an upper limit. Stop the capture.");
            message.Caption = QStringLiteral("Quillon");
            message.Icon = MessageIcon::Information;
            message.Informative = LimitReachedText();
            ShowMessage(message);
            break;
        }
        case CaptureController::Verdict::Action::WriteFailed: {
            // Named before the stop closes it.
            const std::string file = capture_->OutputFilePath();
            StopCapture();
            ShowMessage(MessageRequest{
                this,
                QStringLiteral("Disk write error. Stop the capture. code%1").arg(verdict.Code),
                QStringLiteral("Quillon"), MessageIcon::Error, MessageButtons::Ok,
                QString::fromLocal8Bit(WithSystemText(file, verdict.Code))});
            break;
        }
    }
}

bool TForm1::FormCloseQuery() {
    if (!StartWaits())
        return MayDiscardPacketsIfAsked();
    if (ShowMessage(this, QStringLiteral("Now Capturing. Stop the Capture?"),
                    MessageIcon::Information, MessageButtons::YesNo) == MessageAnswer::Yes)
        StopCapture();
    return false;
}

void TForm1::Exit1Click() {
    if (!StartWaits()) {
        if (MayDiscardPacketsIfAsked())
            RequestTerminate();
        return;
    }
    if (ShowMessage(this, QStringLiteral("Now Capturing. Stop the Capture?"),
                    MessageIcon::Information, MessageButtons::YesNo) == MessageAnswer::Yes)
        StopCapture();
}

TrafficStats* TForm1::CaptureStatistics() const {
    return capture_->Statistics();
}

SourceCounts TForm1::CaptureSourceCounts() const {
    return capture_->Counts();
}

IpVersions TForm1::CaptureIpVersions() const {
    return capture_->Versions();
}

}  // namespace quillon
