// Follow TCP/UDP Stream and the Connections view: both read the stored packets on threads of
// their own; the list shows the followed stream while its window is open.
#include <QLineEdit>
#include <QStatusBar>

#include "core/filters/ConversationExpression.h"
#include "core/stats/Conversation.h"
#include "core/store/PacketStore.h"
#include "core/streams/StoredDatagrams.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/streams/ConnectionsWindow.h"
#include "gui/streams/FollowStreamWindow.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

void TForm1::EnsureFollowWindow() {
    if (followWindow_)
        return;
    followWindow_ = std::make_unique<FollowStreamWindow>([this] { return StoredDatagrams(Store); },
                                                         streamLimits_, this);
    connect(followWindow_.get(), &FollowStreamWindow::StreamShown, this,
            [this](int kind, qint64 number) { FollowStreamShown(kind, number); });
    connect(followWindow_.get(), &FollowStreamWindow::Closed, this,
            [this] { FollowStreamClosed(); });
}

void TForm1::FollowStreamOfPacket(std::int32_t number) {
    EnsureFollowWindow();
    followWindow_->show();
    followWindow_->raise();
    followWindow_->ShowStreamOfPacket(static_cast<std::uint64_t>(number));
}

void TForm1::FollowTcpStream(std::int64_t number) {
    EnsureFollowWindow();
    followWindow_->show();
    followWindow_->raise();
    followWindow_->ShowStream(StreamKind::Tcp, number);
}

void TForm1::FollowConversation(const Conversation& row) {
    // Only TCP and UDP rows can be followed; any other protocol returns before the window is
    // created or shown.
    if (row.Protocol != ProtocolTcp && row.Protocol != ProtocolUdp)
        return;
    EnsureFollowWindow();
    followWindow_->show();
    followWindow_->raise();
    // End A and end B of the row become the two address and port pairs, and the protocol picks the
    // stream kind.
    followWindow_->ShowStreamOfEnds(row.Protocol == ProtocolTcp ? StreamKind::Tcp : StreamKind::Udp,
                                    {row.AddressA, row.PortA}, {row.AddressB, row.PortB});
}

void TForm1::FollowStreamShown(int kind, qint64 number) {
    const FollowedStream& stream = followWindow_->Stream();
    // The list is narrowed only for a found stream, while the View Options panel is enabled and
    // the capture is in memory; otherwise the window shows the stream and the list is left as it
    // is.
    if (!stream.Found || !TabControl3->isEnabled() || CaptureMode != quillon::CaptureMode::Memory)
        return;
    // Only the first stream shown since the last close saves the filter text, so following several
    // streams in a row still restores what the user had before.
    if (!expressionBeforeFollow_)
        expressionBeforeFollow_ = DisplayFilterEdit->text();
    // Kind 0 is TCP and any other kind UDP, the same choice the status text below makes.
    const std::string expression =
        ConversationExpression({stream.Ends[0].Address, stream.Ends[1].Address, stream.Ends[0].Port,
                                stream.Ends[1].Port, kind == 0 ? ProtocolTcp : ProtocolUdp});
    // Addresses and ports as the program writes them, in a field that takes plain text.
    DisplayFilterEdit->setText(QString::fromStdString(expression));  // not outside text
    ApplyDisplayExpression();
    StatusBar1->showMessage(
        QStringLiteral("The list shows %1 stream %2 while Follow Stream is "  // not outside text
                       "open.")
            .arg(kind == 0 ? QStringLiteral("TCP") : QStringLiteral("UDP"))
            .arg(number),
        10000);
}

void TForm1::FollowStreamClosed() {
    // Nothing saved means this handler never narrowed the list, so the user's filter is left
    // untouched.
    if (!expressionBeforeFollow_)
        return;
    DisplayFilterEdit->setText(*expressionBeforeFollow_);  // not outside text
    // Reset before reapplying, so the next stream shown saves the restored text again.
    expressionBeforeFollow_.reset();
    ApplyDisplayExpression();
    StatusBar1->clearMessage();
}

void TForm1::ShowConnections() {
    if (!connectionsWindow_) {
        connectionsWindow_ =
            std::make_unique<ConnectionsWindow>([this] { return StoredDatagrams(Store); }, this);
        connect(connectionsWindow_.get(), &ConnectionsWindow::FollowRequested, this,
                [this](qint64 stream) { FollowTcpStream(stream); });
    }
    connectionsWindow_->show();
    connectionsWindow_->raise();
    // Refreshed on every show, so it reads the store again through the same function.
    connectionsWindow_->Refresh();
}

}  // namespace quillon
