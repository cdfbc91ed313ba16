// The About menu: the About box and the Debug View.
#include <QAction>

#include "gui/dialogs/TAboutBox.h"
#include "gui/dialogs/TForm3.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {

// Wires the two About menu actions to their slots. Call it once: each connect adds another
// connection, so a second call would run each handler twice.
void TForm1::ConnectAboutHandlers() {
    connect(Version1, &QAction::triggered, this, &TForm1::Version1Click);
    connect(Debug1, &QAction::triggered, this, &TForm1::Debug1Click);
}

void TForm1::Version1Click() {
    if (AboutBox != nullptr)
        AboutBox->exec();
}

void TForm1::Debug1Click() {
    if (Form3 == nullptr)
        return;
    // The Debug View lists IPv6 only when the IP Versions setting is V4AndV6.
    Form3->SetListIpv6(ipVersions_ == IpVersions::V4AndV6);
    Form3->show();
    Form3->raise();
    Form3->activateWindow();
}

}  // namespace quillon
