#include "gui/statistics/ConversationModel.h"

#include <algorithm>

namespace quillon {

ConversationModel::ConversationModel(QObject* parent) : QAbstractTableModel(parent) {}

int ConversationModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConversationModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ConversationColumnCount;
}

QVariant ConversationModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto column = static_cast<ConversationColumn>(index.column());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(ConversationCellText(column, Row(index.row())));
    if (role == Qt::TextAlignmentRole) {
        const bool text = column == ConversationColumn::AddressA ||
                          column == ConversationColumn::AddressB ||
                          column == ConversationColumn::Protocol;
        return QVariant::fromValue(Qt::AlignVCenter | (text ? Qt::AlignLeft : Qt::AlignRight));
    }
    return {};
}

QVariant ConversationModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ConversationColumnCount)
        return {};
    return QString::fromLatin1(ConversationColumnCaption(static_cast<ConversationColumn>(section)));
}

void ConversationModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ConversationColumnCount)
        return;
    sortColumn_ = column;
    sortOrder_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<Conversation> keys;
    for (const QModelIndex& index : before)
        keys.push_back(Row(index.row()));
    SortRows();
    for (int i = 0; i < before.size(); ++i) {
        const int row = RowOf(keys[static_cast<std::size_t>(i)]);
        changePersistentIndex(before[i], row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ConversationModel::SetRows(std::vector<Conversation> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    SortRows();
    endResetModel();
}

int ConversationModel::RowOf(const Conversation& key) const {
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].SameKey(key))
            return static_cast<int>(row);
    return -1;
}

void ConversationModel::SortRows() {
    if (sortColumn_ < 0)
        return;
    const auto column = static_cast<ConversationColumn>(sortColumn_);
    if (sortOrder_ == Qt::AscendingOrder)
        std::sort(rows_.begin(), rows_.end(), [column](const auto& a, const auto& b) {
            return ConversationLess(column, a, b);
        });
    else
        std::sort(rows_.begin(), rows_.end(), [column](const auto& a, const auto& b) {
            return ConversationLess(column, b, a);
        });
}

}  // namespace quillon
