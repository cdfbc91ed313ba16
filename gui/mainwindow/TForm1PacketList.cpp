// The packet list: rows for the stored packets that pass the view filter, in store order.
#include <QHeaderView>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <new>

#include "core/store/PacketStore.h"
#include "core/view/StatusTexts.h"
#include "core/view/ViewFilter.h"
#include "gui/dialogs/GoToPacketDialog.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

void TForm1::UpdatePacketList(bool Rebuild) {
    const std::int32_t count = Store.PacketCount();
    if (count == 0 || listUpdateRunning_)
        return;
    listUpdateRunning_ = true;
    // Packets before the first in memory have left it (a capture keeping the newest).
    const std::int32_t first = Store.FirstPacket();
    ProgressBar1->setMaximum(count - 1);
    ProgressBar1->setValue(0);
    if (Rebuild) {
        // One model reset for the whole list: the view redraws once, after the walk.
        PacketList->BeginRebuild(count - first + 1);
        walkedPackets_ = first - 1;
        WalkPackets(first, count);
        if (PacketList->Rebuilding())
            PacketList->EndRebuild();
    } else {
        // New rows keep the last one in sight when it was; a user who scrolled away stays there.
        const QScrollBar* bar = ListView2->verticalScrollBar();
        const bool follow = bar->value() >= bar->maximum();
        if (WalkPackets(std::max(walkedPackets_ + 1, first), count)) {
            try {
                PacketList->FlushAppends();
                if (follow)
                    ListView2->scrollToBottom();
            } catch (const std::bad_alloc&) {
                ShowMessage(this, QStringLiteral("A memory can't be secured. Confirm an option."),
                            MessageIcon::Error);
                StopCapture();
            }
        }
    }
    SetStatusPanel(2, QString::fromStdString(ViewPacketCountText(ListedRows())));
    ShowRebuildProgress = false;
    ProgressBar1->setValue(0);
    listUpdateRunning_ = false;
}

bool TForm1::WalkPackets(std::int32_t first, std::int32_t last) {
    const bool progress = ShowRebuildProgress;
    // A bar 177 pixels wide shows no more than a thousand steps, and each move costs more than
    // a packet's walk; so it moves every step-th packet.
    const std::int32_t step = std::max<std::int32_t>(1, (last - first + 1) / 1024);
    for (std::int32_t number = first; number <= last; ++number) {
        if (progress && (number - first) % step == 0)
            ProgressBar1->setValue(number - 1);
        walkedPackets_ = number;
        // A packet that left memory meanwhile reads as an empty record, which is never listed.
        const TPacketRecord record = Store.Record(number);
        if (!IsListed(record, ViewSettings) || !PassesDisplayExpression(number))
            continue;
        if (record.EtherType == 0x86DD && !ipv6Listed_) {
            ipv6Listed_ = true;
            SizeListColumns();  // room for an IPv6 address from now on
        }
        if (!AddPacketRow(number)) {
            StopCapture();
            return false;
        }
    }
    return true;
}

bool TForm1::AddPacketRow(std::int32_t Number) {
    try {
        PacketList->Append(Number,
                           RowMarks(Store.Record(Number), TabControl3->RadioButton6->isChecked(),
                                    ViewSettings.IpText));
        return true;
    } catch (const std::bad_alloc&) {
        // Show what was added so far before the message box lets the list draw again.
        try {
            if (PacketList->Rebuilding())
                PacketList->EndRebuild();
            else
                PacketList->FlushAppends();
        } catch (const std::bad_alloc&) {
        }
        ShowMessage(this, QStringLiteral("A memory can't be secured. Confirm an option."),
                    MessageIcon::Error);
        return false;
    }
}

void TForm1::ListView2HeaderClick(int column) {
    // Sorting by Info would decode every listed packet: its header does not sort.
    if (column == PacketList->InfoColumn())
        return;
    // Up, down, then back to packet number order.
    int sortColumn = column;
    Qt::SortOrder order = Qt::AscendingOrder;
    if (PacketList->SortColumn() == column) {
        if (PacketList->SortOrder() == Qt::AscendingOrder)
            order = Qt::DescendingOrder;
        else
            sortColumn = -1;
    }
    PacketList->SortBy(sortColumn, order);
    QHeaderView* header = ListView2->horizontalHeader();
    header->setSortIndicatorShown(sortColumn >= 0);
    header->setSortIndicator(sortColumn, order);
    const QModelIndex current = ListView2->currentIndex();
    if (current.isValid())
        ListView2->scrollTo(current);
}

int TForm1::ListedRows() const {
    return PacketList->rowCount();
}

std::int32_t TForm1::ListedPacket(int row) const {
    return PacketList->NumberAt(row);
}

void TForm1::GoToPacket1Click() {
    if (const std::optional<std::int32_t> number = RunGoToPacketDialog(this))
        GoToPacket(*number);
}

bool TForm1::GoToPacket(std::int32_t number) {
    // Unsorted, the rows are in ascending packet order; sorted, each is looked at.
    int first = 0;
    int last = ListedRows();
    if (PacketList->SortColumn() >= 0) {
        while (first < last && ListedPacket(first) != number)
            ++first;
        last = first;
    }
    while (first < last) {
        const int middle = first + (last - first) / 2;
        if (ListedPacket(middle) < number)
            first = middle + 1;
        else
            last = middle;
    }
    if (first < ListedRows() && ListedPacket(first) == number) {
        const QModelIndex index =
            PacketList->index(first, std::max(0, ListView2->currentIndex().column()));
        ListView2->setCurrentIndex(index);  // selects the row, and the views follow
        ListView2->scrollTo(index, QAbstractItemView::PositionAtCenter);
        ListView2->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    const std::int32_t stored = Store.PacketCount();
    QString text;
    if (stored == 0)
        text = QStringLiteral("There is no packet %1: no packets are stored.").arg(number);
    else if (number < 1 || number > stored)
        text = QStringLiteral("There is no packet %1: the stored packets are numbered 1 to %2.")
                   .arg(number)
                   .arg(stored);
    else
        text = QStringLiteral("Packet %1 is not listed: the view options hide it.").arg(number);
    ShowMessage(this, text, MessageIcon::Information);
    return false;
}

}  // namespace quillon
