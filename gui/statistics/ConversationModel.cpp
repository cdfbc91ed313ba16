/*
 * Serves the conversations table from one owned snapshot. Its rows are the snapshot's Rows, plus
 * one more at the end when it has an Other entry. Cell texts and tooltips come from
 * SnapshotCellText and SnapshotCellDetail. Sorting only records the order and emits OrderChanged;
 * rows change only when SetSnapshot swaps in a new snapshot inside a model reset and hands the old
 * one back.
 */
#include "gui/statistics/ConversationModel.h"

#include "core/stats/ConversationLabels.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

// Starts with an empty snapshot, so snapshot_ is never null; SetSnapshot refuses null to keep it
// that way.
ConversationModel::ConversationModel(QObject* parent)
    : QAbstractTableModel(parent), snapshot_(std::make_unique<ConversationSnapshot>()) {}

int ConversationModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // Other counts as one extra row: 3 rows and an Other give 4, with Other as row 3.
    return static_cast<int>(snapshot_->Rows.size()) + (snapshot_->Other ? 1 : 0);
}

int ConversationModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return processColumn_ ? ConversationColumnCount : ConversationColumnsWithoutProcess;
}

void ConversationModel::SetProcessColumn(bool shown) {
    if (shown == processColumn_)
        return;
    const int column = static_cast<int>(ConversationColumn::Process);
    if (shown) {
        // The flag changes between begin and end, so columnCount reports the new count once the
        // views are told.
        beginInsertColumns(QModelIndex(), column, column);
        processColumn_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), column, column);
        processColumn_ = false;
        endRemoveColumns();
    }
}

QVariant ConversationModel::data(const QModelIndex& index, int role) const {
    return ShownInView(Cell(index, role), role);
}

QVariant ConversationModel::Cell(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<ConversationColumn>(index.column());
    if (role == Qt::DisplayRole)
        return CellText(index.row(), column, CountStyle::Grouped);
    if (role == Qt::ToolTipRole) {
        const std::string detail =
            SnapshotCellDetail(*snapshot_, static_cast<std::size_t>(index.row()), column);
        if (!detail.empty())
            return QString::fromStdString(detail);
        // Only the Process column has a fallback tooltip when the snapshot gives no detail.
        return column == ConversationColumn::Process ? QVariant(ProcessColumnToolTip) : QVariant();
    }
    if (role == Qt::TextAlignmentRole) {
        // Addresses, the protocol and every column from NameA on are aligned left as words; the
        // rest are numbers aligned right.
        const bool text =
            column == ConversationColumn::AddressA || column == ConversationColumn::AddressB ||
            column == ConversationColumn::Protocol || column >= ConversationColumn::NameA;
        return QVariant::fromValue(Qt::AlignVCenter | (text ? Qt::AlignLeft : Qt::AlignRight));
    }
    return {};
}

QVariant ConversationModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const auto column = static_cast<ConversationColumn>(section);
    if (role == Qt::ToolTipRole && column == ConversationColumn::Process)
        return ProcessColumnToolTip;
    if (role != Qt::DisplayRole)
        return {};
    return QString::fromLatin1(ConversationColumnCaption(column));
}

void ConversationModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount())
        return;
    const auto wanted = static_cast<ConversationColumn>(column);
    const bool descending = order == Qt::DescendingOrder;
    // The same order again asks for nothing, so a repeated click does not request a new snapshot.
    if (wanted == sortColumn_ && descending == sortDescending_)
        return;
    sortColumn_ = wanted;
    sortDescending_ = descending;
    emit OrderChanged();
}

std::unique_ptr<ConversationSnapshot> ConversationModel::SetSnapshot(
    std::unique_ptr<ConversationSnapshot> snapshot) {
    // A null snapshot is ignored and the current rows stay.
    if (!snapshot)
        return nullptr;
    beginResetModel();
    // Swapping inside the reset leaves `snapshot` holding the old rows, which go back to the
    // caller.
    std::swap(snapshot_, snapshot);
    endResetModel();
    return snapshot;
}

const Conversation& ConversationModel::Row(int row) const {
    const auto index = static_cast<std::size_t>(row);
    // Indexes past Rows give Other, so `row` must be below rowCount.
    return index < snapshot_->Rows.size() ? snapshot_->Rows[index] : *snapshot_->Other;
}

bool ConversationModel::IsOther(int row) const {
    return snapshot_->Other && row == static_cast<int>(snapshot_->Rows.size());
}

int ConversationModel::OtherRow() const {
    return snapshot_->Other ? static_cast<int>(snapshot_->Rows.size()) : -1;
}

int ConversationModel::RowOf(const Conversation& key) const {
    const std::vector<Conversation>& rows = snapshot_->Rows;
    // Linear scan by SameKey; Other is not searched.
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].SameKey(key))
            return static_cast<int>(row);
    return -1;
}

QString ConversationModel::CellText(int row, ConversationColumn column, CountStyle style) const {
    return QString::fromStdString(
        SnapshotCellText(*snapshot_, static_cast<std::size_t>(row), column, style));
}

}  // namespace quillon
