// Sources other than an adapter (capture files, the pcap stream of a command) and the pcap
// capture mode, with the settings of Quillon's own that they keep in quillon.ini.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "core/capture/CaptureSession.h"
#include "core/filters/FilterExpression.h"
#include "core/sources/CaptureFileSource.h"
#include "core/sources/RegularFile.h"
#include "core/stats/TrafficStats.h"
#include "core/streams/StreamLimits.h"
#include "core/util/Format.h"
#include "core/view/Ipv6NotWrittenText.h"
#include "core/view/ProtocolsLeftOutText.h"
#include "gui/dialogs/CommandDialog.h"
#include "gui/dialogs/OpenCaptureDialog.h"
#include "gui/mainwindow/AdapterBar.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/mainwindow/WindowSettings.h"
#include "gui/mainwindow/WindowTitle.h"
#include "gui/statistics/StatisticsSettings.h"
#include "gui/widgets/ExpressionCheck.h"
#include "gui/widgets/ExpressionTexts.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {
namespace {

constexpr int ProgressSteps = 1000;

QString CountsText(std::int32_t kept, std::uint64_t datagrams, std::uint64_t skipped,
                   IpVersions versions, const SourceCounts& counts) {
    if (versions == IpVersions::V4AndV6) {
        QString text = QStringLiteral(
                           "%1 packets kept of %2 IP datagrams read (%3 IPv6); %4 frames skipped "
                           "(not IP or empty).")
                           .arg(kept)
                           .arg(datagrams)
                           .arg(counts.ReceivedIpv6)
                           .arg(skipped);
        if (counts.Ipv6NotWritten > 0)
            text += QStringLiteral("\n") +
                    QString::fromStdString(Ipv6NotWrittenLine(counts.Ipv6NotWritten));
        return text;
    }
    return QStringLiteral(
               "%1 packets kept of %2 IPv4 datagrams read; %3 frames skipped (not "
               "IPv4 or empty).")
        .arg(kept)
        .arg(datagrams)
        .arg(skipped);
}

// The files the end message names one a line; it says how many more there were.
constexpr qsizetype MaxNamedFiles = 10;

}  // namespace

void TForm1::BuildSourceControls() {
    quillonSettingsPath_ =
        QDir(QString::fromStdString(ProgramDir())).filePath(QStringLiteral("quillon.ini"));
    OpenCaptureFile1 = new QAction(QStringLiteral("Open Capture File..."), File1);
    OpenCaptureFile1->setObjectName(QStringLiteral("OpenCaptureFile1"));
    File1->insertAction(Savepacketstream1->menuAction(), OpenCaptureFile1);
    PcapType2 = ToFile1->addAction(QStringLiteral("pcap type"));
    PcapType2->setObjectName(QStringLiteral("PcapType2"));
    PcapType2->setCheckable(true);
    captureModes_->addAction(PcapType2);
    CaptureFromCommand1 = new QPushButton(QStringLiteral("Capture from command..."), Panel1);
    CaptureFromCommand1->setObjectName(QStringLiteral("CaptureFromCommand1"));
    // Beside the adapter list; tab follows the bar from left to right.
    Panel1->AddAfterAdapterList(CaptureFromCommand1);

    connect(OpenCaptureFile1, &QAction::triggered, this, &TForm1::OpenCaptureFile1Click);
    connect(PcapType2, &QAction::triggered, this, &TForm1::PcapType2Click);
    connect(CaptureFromCommand1, &QPushButton::clicked, this, &TForm1::CaptureFromCommand1Click);
    captureCheck_ = new ExpressionCheck(this);
    connect(captureCheck_, &ExpressionCheck::Checked, this, &TForm1::CaptureExpressionChecked);
    commandStreamTimer_ = new QTimer(this);
    commandStreamTimer_->setObjectName(QStringLiteral("CommandStreamTimer"));
    commandStreamTimer_->setInterval(20);
    connect(commandStreamTimer_, &QTimer::timeout, this, &TForm1::CheckCommandStream);
}

void TForm1::PcapType2Click() {
    CheckCaptureMode(quillon::CaptureMode::Pcap);
}

// --- Capture files ---

void TForm1::OpenCaptureFile1Click() {
    const QStringList paths = RunOpenCaptureDialog(this);
    if (!paths.isEmpty())
        OpenCaptureFiles(paths);
}

void TForm1::OpenCaptureFile(const QString& path) {
    OpenCaptureFiles({path});
}

void TForm1::OpenCaptureFiles(const QStringList& paths) {
    // Loading resets the store, which the running save is reading.
    if (SaveRunning()) {
        ShowMessage(this,
                    QStringLiteral("Packets are being saved. Open the file when the save has "
                                   "ended."),
                    MessageIcon::Information);
        return;
    }
    if (Capturing()) {
        if (ShowMessage(this, QStringLiteral("Now Capturing. Stop the Capture?"),
                        MessageIcon::Information, MessageButtons::YesNo) != MessageAnswer::Yes)
            return;
        Button2Click();
    }
    if (!MayDiscardPackets())
        return;
    if (!CheckCaptureExpressionFirst([this, paths] { LoadCaptureFiles(paths); }))
        LoadCaptureFiles(paths);
}

void TForm1::LoadCaptureFiles(const QStringList& paths) {
    captureSource_ = CaptureSource::File;
    sourceFiles_.clear();
    for (const QString& path : paths)
        sourceFiles_.append(AbsoluteDialogPath(path));
    capture_->Hold(true);
    capture_->SetIpVersions(ipVersions_);
    StartOpenedCapture(OpenSource());
    if (!Capturing())
        captureSource_ = CaptureSource::Adapter;
}

void TForm1::OpenGivenCaptureFiles(const QStringList& paths) {
    QStringList captureFiles;
    QStringList refused;
    QStringList kinds;
    for (const QString& path : paths) {
        const std::string name = QFile::encodeName(path).toStdString();
        // A named pipe, a device or a folder is told at once: reading one could wait for ever.
        if (const std::string kind = NotRegularFileText(name); !kind.empty()) {
            refused << path;
            kinds << QFileInfo(path).fileName() + QStringLiteral(": ") +
                         QString::fromStdString(kind);
        } else if (IsCaptureFile(name)) {
            captureFiles.append(path);
        }
    }
    if (!refused.isEmpty())
        ShowMessage(MessageRequest{this, refused.join(QLatin1Char('\n')), QStringLiteral("Quillon"),
                                   MessageIcon::Error, MessageButtons::Ok,
                                   kinds.join(QLatin1Char('\n'))});
    if (!captureFiles.isEmpty())
        OpenCaptureFiles(captureFiles);
}

// --- Capture from a command ---

void TForm1::CaptureFromCommand1Click() {
    // The file's list, which another Quillon may have grown since this one started.
    WindowSettings onDisk = LoadWindowSettings(quillonSettingsPath_);
    const std::optional<CommandChoice> choice =
        RunCommandDialog(this, onDisk.Commands.Recent, onDisk.Commands.ThroughShell);
    if (!choice)
        return;
    onDisk.Commands.Recent = WithRecentCommand(onDisk.Commands.Recent, choice->Command);
    onDisk.Commands.ThroughShell = choice->ThroughShell;
    settings_.Commands = onDisk.Commands;
    // Kept at once: the command is remembered even when its capture never ends well.
    SaveWindowSettings(quillonSettingsPath_, onDisk);
    const std::vector<std::string> argv = CommandArgv(*choice);
    if (argv.empty()) {
        ShowMessage(this, QStringLiteral("The command line holds no command."), MessageIcon::Error);
        return;
    }
    StartCommandCapture(argv);
}

void TForm1::StartCommandCapture(const std::vector<std::string>& argv) {
    if (Capturing() || !MayDiscardPackets())
        return;
    captureSource_ = CaptureSource::Command;
    sourceCommand_ = argv;
    Button1Click();
    // Capture Start comes back to it once a capture expression has been checked.
    if (!Capturing())
        captureSource_ = CaptureSource::Adapter;
}

// --- Shared by both ---

bool TForm1::OpenCaptureSource() {
    if (captureSource_ != CaptureSource::File)
        return true;  // a command's stream has opened before the store was reset
    if (sourceFiles_.size() == 1) {
        if (!capture_->OpenCaptureFile(QFile::encodeName(sourceFiles_.front()).toStdString())) {
            ShowMessage(
                this,
                QStringLiteral("%1\n%2").arg(sourceFiles_.front(),
                                             QString::fromStdString(capture_->LastLayerError())),
                MessageIcon::Error);
            return false;
        }
    } else {
        std::vector<std::string> paths;
        for (const QString& path : sourceFiles_)
            paths.push_back(QFile::encodeName(path).toStdString());
        // The error names the file that cannot be read.
        if (!capture_->OpenCaptureFiles(paths)) {
            ShowMessage(this, QString::fromStdString(capture_->LastLayerError()),
                        MessageIcon::Error);
            return false;
        }
    }
    ProgressBar1->setRange(0, ProgressSteps);
    ProgressBar1->setValue(0);
    return true;
}

void TForm1::StartCommandStream() {
    capture_->SetCaptureExpression(captureExpression_);
    if (!capture_->StartCommand(sourceCommand_)) {
        ShowMessage(this, QString::fromStdString(capture_->LastLayerError()), MessageIcon::Error);
        EndFileCapture();
        return;
    }
    ShowCommandOpening(true);
    commandStreamTimer_->start();
}

void TForm1::ShowCommandOpening(bool opening) {
    // Capture Stop stays at hand: a command may wait long for a password or a host.
    Panel1->ShowCapturing(opening);
    CaptureFromCommand1->setEnabled(!opening);
    CaptureMode1->setEnabled(!opening);
    Options2->setEnabled(!opening);
    CaptureLimits1->setEnabled(!opening);
}

void TForm1::CheckCommandStream() {
    const CaptureSession::CommandStream state = capture_->CommandStreamState();
    // A save begun meanwhile reads the store the start would reset: the stream waits for it.
    if (state == CaptureSession::CommandStream::Opening ||
        (state == CaptureSession::CommandStream::Opened && SaveRunning()))
        return;
    commandStreamTimer_->stop();
    ShowCommandOpening(false);
    if (state == CaptureSession::CommandStream::Opened) {
        if (ResetCaptureStore() && ApplyViewOptions()) {
            StartCapture();
            return;
        }
        capture_->DropPendingSource();
    }
    capture_->EndCommandWait();
    EndFileCapture();
    captureSource_ = CaptureSource::Adapter;
    if (state == CaptureSession::CommandStream::Failed)
        ShowMessage(this, QString::fromStdString(capture_->PendingEndText()), MessageIcon::Error);
}

bool TForm1::AbandonCommandStream() {
    if (!commandStreamTimer_->isActive())
        return false;
    commandStreamTimer_->stop();
    capture_->DropPendingSource();
    return true;
}

void TForm1::ShowUser(unsigned uid) {
    runsAsRoot_ = uid == 0;
    ShowSourceInTitle();
}

void TForm1::ShowSourceInTitle() {
    TitleParts parts;
    parts.RunsAsRoot = runsAsRoot_;
    if (captureSource_ == CaptureSource::File)
        parts.SourceFiles = sourceFiles_;
    parts.CaptureExpression = captureExpression_;
    parts.DisplayExpression = displayExpression_;
    setWindowTitle(WindowTitle(parts));  // not outside text: WindowTitle makes it one line
}

void TForm1::ShowSourceProgress() {
    if (captureSource_ != CaptureSource::File)
        return;
    const double progress = capture_->SourceProgress();
    if (progress < 0)
        return;
    // The list's catch-up has just set the bar's range to its packets; the file's share is
    // shown in steps of its own.
    ProgressBar1->setRange(0, ProgressSteps);
    ProgressBar1->setValue(static_cast<int>(progress * ProgressSteps));
}

void TForm1::CheckSourceEnd() {
    // A full store ends the capture with the limit message of the supervision instead.
    if (!Capturing() || !capture_->SourceEnded() || Store.StopRequested)
        return;
    const CaptureSource source = captureSource_;
    const QString endText = QString::fromStdString(capture_->SourceEndText());
    Button2Click();
    CatchUpWithCapture();
    QString text = CountsText(Store.PacketCount(), capture_->Received(), capture_->Skipped(),
                              capture_->Versions(), capture_->Counts());
    if (const std::string leftOut = ProtocolsLeftOutText(capture_->ProtocolsLeftOut());
        !leftOut.empty())
        text += QStringLiteral("\n") + QString::fromStdString(leftOut);
    if (source == CaptureSource::File) {
        // Each file read, one a line, as many as keep the box on a screen.
        QStringList names;
        for (const QString& path : sourceFiles_.mid(0, MaxNamedFiles))
            names.append(QFileInfo(path).fileName());
        if (sourceFiles_.size() > MaxNamedFiles)
            names.append(QStringLiteral("and %1 more files")
                             .arg(QString::fromStdString(
                                 GroupedDecimal(sourceFiles_.size() - MaxNamedFiles))));
        text = QStringLiteral("%1\n%2").arg(names.join(QStringLiteral("\n")), text);
    }
    // As after a capture, the bar rests at 0 once the file is read.
    ProgressBar1->setValue(0);
    if (!endText.isEmpty())
        text += QStringLiteral("\n") + endText;
    ShowMessage(this, text, endText.isEmpty() ? MessageIcon::Information : MessageIcon::Error);
}

// --- quillon.ini ---

void TForm1::LoadQuillonSettings(const QString& dir) {
    quillonSettingsPath_ = WindowSettingsPath(dir);
    if (!QFileInfo::exists(quillonSettingsPath_)) {
        // No file yet: the few settings a start always sets; the rest stays as the window has it.
        const WindowSettings defaults;
        settings_.Statistics = defaults.Statistics;
        if (TrafficStats* stats = capture_->Statistics())
            stats->SetConversationLimit(ConversationLimitFromText(QString()));
        askBeforeDiscarding_ = defaults.Window.AskBeforeDiscarding;
        SetCharacters(defaults.View.Characters);
        return;
    }
    ApplySettings(LoadWindowSettings(quillonSettingsPath_));
}

void TForm1::SaveQuillonSettings(const QString& dir) {
    quillonSettingsPath_ = WindowSettingsPath(dir);
    SaveWindowSettings(quillonSettingsPath_, CurrentSettings());
}

void TForm1::ApplySettings(const WindowSettings& settings) {
    settings_ = settings;
    if (TrafficStats* stats = capture_->Statistics())
        stats->SetConversationLimit(
            ConversationLimitFromText(settings.Statistics.MaxConversations));
    SetCaptureLimitSettings(settings.Capture.Limits);
    streamLimits_ = StreamLimitsFromText(settings.Streams.StreamLimitMb.toStdString(),
                                         settings.Streams.TotalLimitMb.toStdString());
    capture_->FlowExport().SetSettings(settings.FlowExport);
    ProgramsNames().Load(settings.View.Switches, settings.View.ReverseLookupServers);
    SetIpVersions(settings.Capture.Versions);
    askBeforeDiscarding_ = settings.Window.AskBeforeDiscarding;
    SetCharacters(settings.View.Characters);
    ShowInfoColumn(settings.View.InfoColumn);
    ShowProtocolTreeButton(settings.View.ProtocolTree);
    QVariantMap widths;
    for (auto it = settings.Window.ListColumnWidths.begin();
         it != settings.Window.ListColumnWidths.end(); ++it)
        widths.insert(QString::number(it.key()), it.value());
    ListView2->setProperty("quillonUserWidths", widths);
    SizeListColumns();
    captureExpressionHistory_ = settings.Filter.CaptureExpressionHistory;
    captureExpression_ = settings.Filter.CaptureExpression;
    // The view's expression is back in its field and in force, over a store still empty.
    DisplayFilterEdit->setText(settings.Filter.DisplayExpression);  // not outside text
    ApplyDisplayExpression();
    ShowSourceInTitle();
    // The options file says "MS" for the pcap mode; only then does the choice kept here apply.
    if (settings.Capture.PcapMode && ToMemory1->isChecked())
        CheckCaptureMode(quillon::CaptureMode::Pcap);
}

WindowSettings TForm1::CurrentSettings() const {
    WindowSettings current = settings_;
    current.Capture.PcapMode = PcapType2->isChecked();
    current.Capture.Versions = ipVersions_;
    current.Capture.Limits = limitSettings_;
    current.FlowExport = capture_->FlowExport().Settings();
    current.Filter.CaptureExpression = captureExpression_;
    current.Filter.CaptureExpressionHistory = captureExpressionHistory_;
    current.Filter.DisplayExpression = DisplayFilterEdit->text().trimmed();
    current.View.Switches = ProgramsNames().Current();
    current.View.Characters = characters_;
    current.View.InfoColumn = InfoColumn1->isChecked();
    current.View.ProtocolTree = ProtocolTree1->isChecked();
    current.Window.AskBeforeDiscarding = askBeforeDiscarding_;
    current.Window.ListColumnWidths.clear();
    const QVariantMap userWidths = ListView2->property("quillonUserWidths").toMap();
    for (auto it = userWidths.begin(); it != userWidths.end(); ++it)
        current.Window.ListColumnWidths.insert(it.key().toInt(), it.value().toInt());
    return current;
}

}  // namespace quillon
