// Options > "IP versions": IPv4 and IPv6 (the default) or IPv4 only, kept in quillon.ini.
#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "core/capture/CaptureSession.h"
#include "gui/dialogs/TForm3.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {
// Builds the "IP versions" submenu and inserts it in Options1 just before the Savestreamoptions1
// submenu, so that submenu must already exist. The action group makes the two choices exclusive,
// and each choice calls SetIpVersions. The final call runs only after both actions exist, because
// SetIpVersions checks both; it makes the check marks match the stored ipVersions_.
void TForm1::BuildIpVersionControls() {
    IpVersions1 = new QMenu(QStringLiteral("IP versions"), Options1);
    IpVersions1->setObjectName(QStringLiteral("IpVersions1"));
    IpVersions1->menuAction()->setObjectName(QStringLiteral("IpVersions1Action"));
    IpVersions1->setToolTipsVisible(true);
    Options1->insertMenu(Savestreamoptions1->menuAction(), IpVersions1);
    auto* group = new QActionGroup(IpVersions1);
    Ipv4AndIpv6 = IpVersions1->addAction(QStringLiteral("IPv4 and IPv6"));
    Ipv4AndIpv6->setObjectName(QStringLiteral("Ipv4AndIpv6"));
    Ipv4Only = IpVersions1->addAction(QStringLiteral("IPv4 only"));
    Ipv4Only->setObjectName(QStringLiteral("Ipv4Only"));
    Ipv4Only->setToolTip(
        QStringLiteral("IPv6 datagrams are skipped; capture files keep the IPv4 link type"));
    for (QAction* action : {Ipv4AndIpv6, Ipv4Only}) {
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, action] {
            SetIpVersions(action == Ipv4Only ? IpVersions::V4Only : IpVersions::V4AndV6);
        });
    }
    SetIpVersions(ipVersions_);
}

// Stores the choice, checks the matching entry, and tells Form3 whether to list IPv6 when Form3
// exists. Then the column widths are refitted.
void TForm1::SetIpVersions(IpVersions versions) {
    ipVersions_ = versions;
    Ipv4AndIpv6->setChecked(versions == IpVersions::V4AndV6);
    Ipv4Only->setChecked(versions == IpVersions::V4Only);
    // Form3 may not exist yet; it gets no setting until then.
    if (Form3 != nullptr)
        Form3->SetListIpv6(versions == IpVersions::V4AndV6);
    // The address columns fit the longest address of the versions chosen.
    FitWidthsToFont();
}

}  // namespace quillon
