// The host's address and the adapter a capture binds to; the adapter bar holds the table.
#include "core/adapters/FirstStartAdapter.h"
#include "core/view/StatusTexts.h"
#include "gui/mainwindow/AdapterBar.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

void TForm1::FindHostAddress() {
    HostAddress = quillon::FindHostAddress();
}

void TForm1::ShowHostAddress() {
    Panel1->ShowHostAddress(quillon::FindHostAddress());
    SetStatusPanel(0, QString::fromStdString(LocalMachineIpText(LocalIpText)));
}

void TForm1::BuildAdapterTable() {
    FillAdapterList(ListInterfaces(), DefaultRouteInterfaces());
}

void TForm1::FillAdapterList(const std::vector<InterfaceInfo>& interfaces,
                             const std::vector<std::string>& defaultRoutes) {
    Panel1->FillAdapterList(interfaces, defaultRoutes);
}

void TForm1::SelectAdapter() {
    Panel1->SelectAdapter();
}

void TForm1::TakeAdapter(const AdapterEntry& entry) {
    LocalIpText = entry.IpText;
    CaptureAddress = entry.Octets;
    CaptureInterface = entry.Interface;
    TabControl3->SetCaptureAddress(CaptureAddress);
    SetStatusPanel(0, QString::fromStdString(LocalMachineIpText(LocalIpText)));
}

void TForm1::ReportAdapterNotFound() {
    ShowMessage(this, QStringLiteral("アダプターが見つかりません。"), MessageIcon::Error);
    RequestTerminate();
    SetStatusPanel(0, QString::fromStdString(LocalMachineIpText(LocalIpText)));
}

void TForm1::PreselectFirstStartAdapter() {
    Panel1->PreselectFirstStartAdapter();
}

void TForm1::ComboBox1Change() {
    SelectAdapter();
}

QString TForm1::AdapterLine() const {
    return Panel1->AdapterLine();
}

void TForm1::ChooseAdapterLine(const QString& line) {
    Panel1->ChooseAdapterLine(line);
}

}  // namespace quillon
