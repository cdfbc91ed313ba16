// Saving the packets that the list shows: File > "Save As..." and "Select Stream Data", and the
// hidden "Save stream options" submenu.

#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <vector>

#include "core/capture/CaptureSession.h"
#include "core/files/PacketSaver.h"
#include "core/sources/SourceErrorText.h"
#include "core/store/PacketStore.h"
#include "core/util/Format.h"
#include "core/view/Ipv6NotWrittenText.h"
#include "core/view/LimitText.h"
#include "gui/mainwindow/AdapterBar.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {

namespace {

// The types File > "Save As..." offers, in the order of its filter: pcap, which every packet
// tool reads, first.
constexpr SaveForm SaveAsForms[] = {SaveForm::Pcap, SaveForm::BinaryFull, SaveForm::BinaryDataOnly,
                                    SaveForm::Ascii};

}  // namespace

void TForm1::ConnectSaverHandlers() {
    // The pcap form sits beside the three forms of the packet files.
    Pcaptype1 = Savepacketstream1->addAction(QStringLiteral("pcap type"));
    Pcaptype1->setObjectName(QStringLiteral("Pcaptype1"));
    connect(Pcaptype1, &QAction::triggered, this, &TForm1::Pcaptype1Click);
    // Where users of other packet tools look first, above "Select Stream Data".
    SaveAs1 = new QAction(QStringLiteral("&Save As..."), File1);
    SaveAs1->setObjectName(QStringLiteral("SaveAs1"));
    SaveAs1->setShortcut(QKeySequence::Save);
    SaveAs1->setShortcutContext(Qt::WindowShortcut);
    File1->insertAction(Savepacketstream1->menuAction(), SaveAs1);
    addAction(SaveAs1);
    connect(SaveAs1, &QAction::triggered, this, &TForm1::SaveAs1Click);
    // Below it: the same listed packets, decoded (TForm1ProtocolTree.cpp).
    ExportPacketDetails1 = new QAction(QStringLiteral("&Export Packet Details..."), File1);
    ExportPacketDetails1->setObjectName(QStringLiteral("ExportPacketDetails1"));
    File1->insertAction(Savepacketstream1->menuAction(), ExportPacketDetails1);
    connect(ExportPacketDetails1, &QAction::triggered, this, &TForm1::ExportPacketDetails1Click);
    connect(BinaryType1, &QAction::triggered, this, &TForm1::BinaryType1Click);
    connect(BinaryTypeDatasectiononly1, &QAction::triggered, this,
            &TForm1::BinaryTypeDatasectiononly1Click);
    connect(ASCIItype1, &QAction::triggered, this, &TForm1::ASCIItype1Click);
    connect(Itisntsavedinthefile1, &QAction::triggered, this, &TForm1::Itisntsavedinthefile1Click);
    connect(Capturestoptosavepacketstream1, &QAction::triggered, this,
            &TForm1::Capturestoptosavepacketstream1Click);
    connect(Capturestoptosavepacketstream2, &QAction::triggered, this,
            &TForm1::Capturestoptosavepacketstream2Click);
}

// After each save entry the next file dialog starts in the program's folder, whatever became of
// the save.
void TForm1::BinaryType1Click() {
    SaveBinaryFull();
    SetDialogFolder(QString::fromStdString(ProgramDir()));
}

void TForm1::BinaryTypeDatasectiononly1Click() {
    SaveBinaryDataOnly();
    SetDialogFolder(QString::fromStdString(ProgramDir()));
}

void TForm1::ASCIItype1Click() {
    SaveAscii();
    SetDialogFolder(QString::fromStdString(ProgramDir()));
}

void TForm1::Pcaptype1Click() {
    SavePcap();
    SetDialogFolder(QString::fromStdString(ProgramDir()));
}

void TForm1::SaveAs1Click() {
    if (SaveRunning() || SaidNothingToSave())
        return;
    int chosen = 0;
    const SaveDialogRequest request{
        this, QStringLiteral("Save As"),
        QStringLiteral("pcap capture file|*.pcap|Packet data, with Ethernet header|*.pd|"
                       "Packet data, data section only|*.pd|ASCII Packet data|*.txt"),
        QStringLiteral("pcap"), &chosen};
    const QString path = RunSaveDialog(request);
    if (!path.isEmpty())
        StartSave(SaveAsForms[std::clamp(chosen, 0, 3)], path);
    SetDialogFolder(QString::fromStdString(ProgramDir()));
}

bool TForm1::SaidNothingToSave() {
    if (Store.CaptureSize() != 0 && ListedRows() != 0)
        return false;
    QString why;
    if (Store.PacketCount() == 0)
        why = QStringLiteral("No packets are in memory: capture or open a file first.");
    else if (Store.CaptureMemoryUsed() == 0)
        why = QStringLiteral(
            "The last capture went straight to its file; none of its packets "
            "are in memory.");
    else
        why = QStringLiteral(
                  "The list shows none of the %1 packets in memory: the view filter "
                  "hides them all. Only the listed packets are saved.")
                  .arg(Store.PacketCount());
    ShowMessage(MessageRequest{this, QStringLiteral("No packet data!"), QStringLiteral("Quillon"),
                               MessageIcon::Information, MessageButtons::Ok, why});
    return true;
}

void TForm1::SaveBinaryFull() {
    SavePacketStream(SaveForm::BinaryFull);
}

void TForm1::SaveBinaryDataOnly() {
    SavePacketStream(SaveForm::BinaryDataOnly);
}

void TForm1::SaveAscii() {
    SavePacketStream(SaveForm::Ascii);
}

void TForm1::SavePcap() {
    SavePacketStream(SaveForm::Pcap);
}

void TForm1::SavePacketStream(SaveForm form) {
    if (SaveRunning())  // its entries are disabled; a second save waits for the first
        return;
    SaveDialog1.Owner = this;
    if (form == SaveForm::Ascii) {
        SaveDialog1.Title = QStringLiteral("Save packet(ASCII type)");
        SaveDialog1.Filter = QStringLiteral("ASCII Packet data|*.txt");
        SaveDialog1.DefaultSuffix = QStringLiteral("txt");
    } else if (form == SaveForm::Pcap) {
        SaveDialog1.Title = QStringLiteral("Save packet(pcap type)");
        SaveDialog1.Filter = QStringLiteral("pcap capture file|*.pcap");
        SaveDialog1.DefaultSuffix = QStringLiteral("pcap");
    } else {
        SaveDialog1.Title = QStringLiteral("Save packet(Binary type)");
        SaveDialog1.Filter = QStringLiteral("Packet data|*.pd");
        SaveDialog1.DefaultSuffix = QStringLiteral("pd");
    }
    if (SaidNothingToSave())
        return;
    const QString path = RunSaveDialog(SaveDialog1);
    if (!path.isEmpty())
        StartSave(form, path);
}

void TForm1::StartSave(SaveForm form, const QString& path) {
    // The rows as they stand now; a capture may add more while the file is written.
    const int rows = ListedRows();
    std::vector<std::int32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row)
        numbers.push_back(ListedPacket(row));

    // The save's thread gets a path that stands on its own.
    const std::string file = QFile::encodeName(AbsoluteDialogPath(path)).toStdString();
    packetsAtSaveStart_ = Store.PacketCount();
    saveFile_ = file;
    // The link type of a pcap file follows the versions the packets were captured with.
    auto job = std::make_unique<PacketSaveJob>(Store, std::move(numbers), form, file, DiskFlush,
                                               SaveProgressDialog::BatchHookForTesting(),
                                               capture_->Versions());
    saveProgress_ = std::make_unique<SaveProgressDialog>(this, std::move(job), path);
    // Queued: the dialog is deleted at the end, not while it is still sending.
    connect(saveProgress_.get(), &SaveProgressDialog::Ended, this, &TForm1::EndSave,
            Qt::QueuedConnection);
    HoldForSave(true);
}

void TForm1::HoldForSave(bool saving) {
    for (QAction* entry : {BinaryType1, BinaryTypeDatasectiononly1, ASCIItype1, Pcaptype1, SaveAs1,
                           ExportPacketDetails1})
        entry->setEnabled(!saving);
    if (saving && Panel1->StartEnabled()) {
        Panel1->SetStartEnabled(false);
        startHeldBySave_ = true;
    } else if (!saving && startHeldBySave_) {
        Panel1->SetStartEnabled(!Capturing());
        startHeldBySave_ = false;
    }
}

void TForm1::EndSave() {
    if (!saveProgress_)
        return;
    const SaveOutcome outcome = saveProgress_->Finish();
    const std::int32_t total = saveProgress_->PacketsToSave();
    saveProgress_.reset();
    HoldForSave(false);
    // How many listed packets had left memory (a capture keeping the newest) before the save
    // reached them.
    QString left = QString::fromStdString(PacketsLeftText(outcome.PacketsLeft, total));
    if (outcome.Ipv6NotWritten > 0) {
        if (!left.isEmpty())
            left += QLatin1Char('\n');
        left += QString::fromStdString(
            Ipv6NotWrittenLine(static_cast<std::uint64_t>(outcome.Ipv6NotWritten)));
    }
    auto tell = [&](const QString& text) {
        ShowMessage(MessageRequest{this, text, QStringLiteral("Quillon"), MessageIcon::Information,
                                   MessageButtons::Ok, left});
    };
    switch (outcome.Result) {
        case SaveOutcome::Status::DeleteFailed:
        case SaveOutcome::Status::WriteFailed:
            ShowMessage(
                MessageRequest{this, QStringLiteral("Disk write error."), QStringLiteral("Quillon"),
                               MessageIcon::Information, MessageButtons::Ok,
                               QString::fromLocal8Bit(WithSystemText(saveFile_, outcome.Error))});
            if (outcome.Result == SaveOutcome::Status::DeleteFailed)
                return;
            break;
        case SaveOutcome::Status::Cancelled:
            tell(QStringLiteral("Save cancelled. The file holds %1 of the %2 packets, each of "
                                "them whole.")
                     .arg(outcome.PacketsWritten)
                     .arg(total));
            return;
        case SaveOutcome::Status::Saved:
            // Every packet stored when the save began is in a file now, listed or not.
            savedPacketCount_ = std::max(savedPacketCount_, packetsAtSaveStart_);
            break;
    }
    tell(QStringLiteral("Save finished!"));
}

void TForm1::CheckSaveStreamOptions() {
    for (QAction* item :
         {Itisntsavedinthefile1, Capturestoptosavepacketstream1, Capturestoptosavepacketstream2}) {
        item->setCheckable(true);
        item->setChecked(true);
    }
}

void TForm1::Itisntsavedinthefile1Click() {
    CheckSaveStreamOptions();
}

void TForm1::Capturestoptosavepacketstream1Click() {
    CheckSaveStreamOptions();
}

void TForm1::Capturestoptosavepacketstream2Click() {
    CheckSaveStreamOptions();
}

}  // namespace quillon
