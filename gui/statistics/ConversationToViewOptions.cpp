#include "gui/statistics/ConversationToViewOptions.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>

#include "core/datagram/IpHeader.h"
#include "core/stats/TrafficStats.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {

bool PutConversationIntoViewOptions(TForm1& form, const Conversation& row) {
    if (!form.TabControl3->isEnabled() || form.CaptureMode != CaptureMode::Memory)
        return false;
    const std::uint32_t end =
        row.AddressA != TrafficStats::Pack(form.HostAddress) ? row.AddressA : row.AddressB;
    const auto octets = form.OctetEdits();
    for (std::size_t i = 0; i < octets.size(); ++i)
        octets[i]->setText(QString::number((end >> (24 - 8 * i)) & 0xFFu));
    // The octets first: "Direct IP" keeps octet edits that are not empty.
    form.RadioButton7->setChecked(true);
    form.RadioButton10->setChecked(true);
    const bool ports = row.Protocol != ProtocolIcmp && (row.PortA != 0 || row.PortB != 0);
    if (ports) {
        form.RadioButton2->setChecked(true);
        const auto portEdits = form.PortEdits();
        for (QLineEdit* edit : portEdits)
            edit->clear();
        portEdits[0]->setText(QString::number(row.PortA));
        portEdits[1]->setText(QString::number(row.PortB));
    } else {
        form.RadioButton1->setChecked(true);
    }
    form.CheckBox1->setChecked(row.Protocol == ProtocolTcp);
    form.CheckBox2->setChecked(row.Protocol == ProtocolUdp);
    form.CheckBox3->setChecked(row.Protocol == ProtocolIcmp);
    form.BitBtn1Click();
    return true;
}

}  // namespace quillon
