// The packet list's context menu: copy a row or its bytes, and put its conversation, host or
// port into the view expression.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <array>

#include "core/datagram/IpHeader.h"
#include "core/filters/ConversationExpression.h"
#include "core/store/PacketStore.h"
#include "core/view/RecordAddresses.h"
#include "core/view/ViewFilter.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TForm1.h"

namespace quillon {
namespace {

// Two lowercase hex digits for each byte, zero-padded and with no separators: the bytes 0x0a, 0xff
// give "0aff", so the text is exactly twice the byte count, as reserved.
QString HexText(const std::vector<std::uint8_t>& bytes) {
    QString text;
    text.reserve(static_cast<int>(bytes.size()) * 2);
    for (const std::uint8_t b : bytes)
        text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return text;
}

}  // namespace

void TForm1::ListView2ContextMenu(const QPoint& at) {
    const QModelIndex index = ListView2->indexAt(at);
    if (!index.isValid())
        return;
    const std::int32_t number = ListedPacket(index.row());
    TPacketRecord record;
    std::vector<std::uint8_t> bytes;
    // A row number of 0, or a packet the store can no longer read, shows no menu at all.
    if (number == 0 || !Store.ReadPacket(number, record, bytes))
        return;
    const ByteView datagram(bytes.data(), bytes.size());
    const auto source = RecordAddress(record, datagram, true);
    const auto destination = RecordAddress(record, datagram, false);
    // The end the click was on: the destination's columns, else the source's.
    const auto column = static_cast<PacketColumn>(index.column());
    // Any other column, the Info column included, counts as the source side.
    const bool destinationSide = column == PacketColumn::DestIp || column == PacketColumn::DestPort;
    // Only TCP and UDP carry ports; for any other protocol, Follow and Port stay disabled and the
    // conversation is written with both ports 0.
    const bool ports = record.Protocol == ProtocolTcp || record.Protocol == ProtocolUdp;

    QMenu menu(ListView2);
    menu.setObjectName(QStringLiteral("PacketListMenu"));
    QAction* copyRow = menu.addAction(QStringLiteral("Copy &Row"));
    QAction* copyBytes = menu.addAction(QStringLiteral("Copy &Bytes as Hex"));
    menu.addSeparator();
    QAction* conversation = menu.addAction(QStringLiteral("Filter on this &Conversation"));
    QAction* host = menu.addAction(QStringLiteral("Filter on this &Host"));
    QAction* port = menu.addAction(QStringLiteral("Filter on this &Port"));
    menu.addSeparator();
    QAction* follow =
        menu.addAction(record.Protocol == ProtocolUdp ? QStringLiteral("Follow &UDP Stream")
                                                      : QStringLiteral("Follow &TCP Stream"));
    follow->setObjectName(QStringLiteral("FollowStream1"));
    follow->setEnabled(ports);
    // These checks guard the dereferences below: Conversation needs both addresses, and Host needs
    // the address of the clicked side, so a disabled entry can never be chosen with an empty
    // optional.
    conversation->setEnabled(source && destination);
    host->setEnabled(destinationSide ? destination.has_value() : source.has_value());
    port->setEnabled(ports);
    // Blocks until an entry is chosen; closing the menu without a choice returns nullptr.
    QAction* chosen = menu.exec(ListView2->viewport()->mapToGlobal(at));
    if (chosen == nullptr)
        return;

    if (chosen == copyRow) {
        QStringList cells;
        // Every column of the model for that row, as its data shows it, joined by tabs.
        for (int c = 0; c < PacketList->columnCount(); ++c)
            cells.push_back(PacketList->data(PacketList->index(index.row(), c)).toString());
        QApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
        return;
    }
    if (chosen == copyBytes) {
        QApplication::clipboard()->setText(HexText(bytes));
        return;
    }
    if (chosen == follow) {
        FollowStreamOfPacket(number);
        return;
    }
    std::string expression;
    if (chosen == conversation) {
        expression = ConversationExpression(
            {*source, *destination, static_cast<std::uint16_t>(ports ? record.SourcePort : 0),
             static_cast<std::uint16_t>(ports ? record.DestPort : 0), record.Protocol});
    } else if (chosen == host) {
        expression = "host " + IpAddressText(destinationSide ? *destination : *source);
    } else if (chosen == port) {
        const std::int32_t value = destinationSide ? record.DestPort : record.SourcePort;
        // The cast keeps the number within the 0 to 65535 a port can take.
        expression = std::string(record.Protocol == ProtocolTcp ? "tcp" : "udp") + " port " +
                     std::to_string(static_cast<std::uint16_t>(value));
    } else {
        return;
    }
    // Addresses and ports as the program writes them, in a field that takes plain text.
    DisplayFilterEdit->setText(QString::fromStdString(expression));  // not outside text
    ApplyDisplayExpression();
}

}  // namespace quillon
