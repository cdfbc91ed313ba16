/*
 * Serves a flat, read-only table of strings. SetRows replaces all rows under one model reset.
 * data() gets the display text through Cell and passes it, with the role, to ShownInView before
 * any view sees it. Text reads a cell directly, so short rows show as blank cells. Child indexes
 * report no rows or columns, which keeps the table flat.
 */
#include "gui/mainwindow/TextTableModel.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

TextTableModel::TextTableModel(QStringList captions, QObject* parent)
    : QAbstractTableModel(parent), captions_(std::move(captions)) {}

int TextTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    return ShownInView(Cell(index, role), role);
}

QVariant TextTableModel::Cell(const QModelIndex& index, int role) const {
    // Only the display role of a valid top-level index has text. Any other role or index gets an
    // empty QVariant, which still goes through ShownInView.
    if (role != Qt::DisplayRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    return Text(index.row(), index.column());
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Captions answer only horizontal display requests within range. Vertical headers and other
    // roles fall through to the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < captions_.size())
        return captions_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TextTableModel::SetRows(std::vector<QStringList> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QString TextTableModel::Text(int row, int column) const {
    // A row or column outside the stored range gives an empty string rather than failing. For
    // example, column 4 of a three-cell row is empty.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return QString();
    const QStringList& cells = rows_[static_cast<std::size_t>(row)];
    return column >= 0 && column < cells.size() ? cells[column] : QString();
}

}  // namespace quillon
