// Saving the packets that the list shows: File > "Select Stream Data", and the hidden
// "Save stream options" submenu.

#include <QAction>
#include <QFile>
#include <vector>

#include "core/util/Format.h"
#include "core/files/PacketSaver.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {

void TForm1::ConnectSaverHandlers() {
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

void TForm1::BinaryType1Click() {
    SaveBinaryFull();
    ChangeToProgramDir();
}

void TForm1::BinaryTypeDatasectiononly1Click() {
    SaveBinaryDataOnly();
    ChangeToProgramDir();
}

void TForm1::ASCIItype1Click() {
    SaveAscii();
    ChangeToProgramDir();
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

void TForm1::SavePacketStream(SaveForm form) {
    SaveDialog1.Owner = this;
    if (form == SaveForm::Ascii) {
        SaveDialog1.Title = QStringLiteral("Save packet(ASCII type)");
        SaveDialog1.Filter = QStringLiteral("ASCII Packet data|*.txt");
        SaveDialog1.DefaultSuffix = QStringLiteral("txt");
    } else {
        SaveDialog1.Title = QStringLiteral("Save packet(Binary type)");
        SaveDialog1.Filter = QStringLiteral("Packet data|*.pd");
        SaveDialog1.DefaultSuffix = QStringLiteral("pd");
    }
    if (Store.CaptureSize() == 0 || ListedRows() == 0) {
        ShowMessage(this, QStringLiteral("No packet data!"), MessageIcon::Information);
        return;
    }
    const QString path = RunSaveDialog(SaveDialog1);
    if (path.isEmpty())
        return;

    // The rows as they stand now; a capture may add more while the file is written.
    const int rows = ListedRows();
    std::vector<std::int32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row)
        numbers.push_back(ListedPacket(row));

    const SaveOutcome outcome =
        SavePackets(Store, numbers, form, QFile::encodeName(path).toStdString(), DiskFlush);
    if (outcome.Result == SaveOutcome::Status::DeleteFailed) {
        ShowMessage(this, QStringLiteral("Disk write error."), MessageIcon::Information);
        return;
    }
    if (outcome.Result == SaveOutcome::Status::WriteFailed)
        ShowMessage(this, QStringLiteral("Disk write error."), MessageIcon::Information);
    ShowMessage(this, QStringLiteral("Save finished!"), MessageIcon::Information);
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
