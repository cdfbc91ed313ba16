// The host's address, the adapter table and the adapter a capture binds to.
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "core/adapters/FirstStartAdapter.h"
#include "core/view/StatusTexts.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/FilterEditor.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

void TForm1::FindHostAddress() {
    HostAddress = quillon::FindHostAddress();
}

// Looks the address up again instead of using HostAddress. It writes one octet into each of the
// four edits, in order, then shows LocalIpText in status panel 0.
void TForm1::ShowHostAddress() {
    const Ipv4Octets host = quillon::FindHostAddress();
    const std::array<QLineEdit*, 4> edits{Edit1, Edit2, Edit3, Edit4};
    for (std::size_t i = 0; i < edits.size(); ++i)
        edits[i]->setText(QString::number(host[i]));
    SetStatusPanel(0, QString::fromStdString(LocalMachineIpText(LocalIpText)));
}

void TForm1::BuildAdapterTable() {
    FillAdapterList(ListInterfaces(), DefaultRouteInterfaces());
}

void TForm1::FillAdapterList(const std::vector<InterfaceInfo>& interfaces,
                             const std::vector<std::string>& defaultRoutes) {
    AdapterTable = quillon::BuildAdapterTable(interfaces);
    // Kept for PreselectFirstStartAdapter; an empty value means no entry is preselected.
    firstStartRow_ = FirstStartAdapterRow(interfaces, defaultRoutes);
    ComboBox1->clear();
    for (std::int32_t row = 0; row < AdapterTable.AdapterCount; ++row)
        ComboBox1->addItem(OneLineText(
            QString::fromStdString(AdapterTable.Entries[static_cast<std::size_t>(row)].Name)));
    // No entry is chosen until the options say which one.
    ComboBox1->setCurrentIndex(-1);
}

void TForm1::SelectAdapter() {
    // With no current entry, the empty name is looked up.
    const std::string chosen =
        ComboBox1->currentIndex() < 0 ? std::string() : ComboBox1->currentText().toStdString();
    if (const auto row = FindAdapterRow(AdapterTable, chosen)) {
        const AdapterEntry& entry = AdapterTable.Entries[static_cast<std::size_t>(*row)];
        LocalIpText = entry.IpText;
        CaptureAddress = entry.Octets;
        CaptureInterface = entry.Interface;
        TabControl3->SetCaptureAddress(CaptureAddress);
    } else {
        // When no row matches, the capture fields keep their previous values, and panel 0 below
        // still shows the old LocalIpText.
        ShowMessage(this, QStringLiteral("アダプターが見つかりません。"), MessageIcon::Error);
        RequestTerminate();
    }
    SetStatusPanel(0, QString::fromStdString(LocalMachineIpText(LocalIpText)));
}

void TForm1::PreselectFirstStartAdapter() {
    if (!firstStartRow_)
        return;
    {
        // Blocks the combo box's signals while its index changes, so no connected slot fires;
        // SelectAdapter runs once, explicitly, below.
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->setCurrentIndex(*firstStartRow_);
    }
    SelectAdapter();
}

void TForm1::ComboBox1Change() {
    SelectAdapter();
}

QString TForm1::AdapterLine() const {
    return ComboBox1->currentText();
}

void TForm1::ChooseAdapterLine(const QString& line) {
    // Falls back to the first entry when no item matches, or to -1 on an empty list. For example,
    // with items "eth0" and "wlan0", "ETH0" picks 0 and "lo" also picks 0.
    int index = ComboBox1->count() > 0 ? 0 : -1;
    for (int i = 0; i < ComboBox1->count(); ++i) {
        if (ComboBox1->itemText(i).compare(line, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    // The index changes silently and no adapter is bound here; a later SelectAdapter applies it.
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->setCurrentIndex(index);
}

}  // namespace quillon
