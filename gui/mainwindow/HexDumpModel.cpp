#include "gui/mainwindow/HexDumpModel.h"

#include <string>

#include "core/view/CharacterText.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

int HexDumpModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return notice_.isEmpty() ? static_cast<int>(ascii_.size()) : 1;
}

int HexDumpModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : AsciiColumn + 1;
}

QVariant HexDumpModel::data(const QModelIndex& index, int role) const {
    // The character column keeps one character a byte, as the dump rule makes it: the bytes
    // below 0x1F are dots already, and neither code page 932 nor the ASCII choice gives a
    // direction mark or a line break, so nothing there is obeyed.
    if (role == Qt::DisplayRole && index.column() == AsciiColumn && notice_.isEmpty())
        return Cell(index, role);
    return ShownInView(Cell(index, role), role);
}

QVariant HexDumpModel::Cell(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    if (!notice_.isEmpty())
        return index.column() == 0 ? QVariant(notice_) : QVariant();
    const std::size_t rowStart = first_ + static_cast<std::size_t>(index.row()) * BytesPerRow;
    const int column = index.column();
    if (column == 0)
        return QStringLiteral("%1")
            .arg(static_cast<qulonglong>(rowStart - first_), 8, 16, QLatin1Char('0'))
            .toUpper();
    if (column == AsciiColumn)
        return ascii_[index.row()];
    const std::size_t at = rowStart + static_cast<std::size_t>(column - 1);
    if (at >= bytes_.size())
        return QString();  // the empty cells after a short last row
    return QStringLiteral("%1").arg(bytes_[at], 2, 16, QLatin1Char('0')).toUpper();
}

QVariant HexDumpModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section > AsciiColumn)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0)
        return QStringLiteral("Address");
    if (section == AsciiColumn)
        return QStringLiteral("ASCII");
    return QStringLiteral("%1").arg(section - 1, 2, 16, QLatin1Char('0')).toUpper();
}

void HexDumpModel::SetBytes(std::vector<std::uint8_t> bytes, std::size_t first) {
    beginResetModel();
    notice_.clear();
    bytes_ = std::move(bytes);
    first_ = first;
    ascii_.clear();
    std::string row;
    for (std::size_t at = first_; at < bytes_.size(); at += BytesPerRow) {
        row.clear();
        for (std::size_t i = at; i < bytes_.size() && i < at + BytesPerRow; ++i)
            row.push_back(static_cast<char>(CharacterByte(bytes_[i])));
        ascii_.push_back(QString::fromStdString(CharacterText(row, characters_)));
    }
    endResetModel();
}

void HexDumpModel::Clear() {
    beginResetModel();
    notice_.clear();
    bytes_.clear();
    first_ = 0;
    ascii_.clear();
    endResetModel();
}

void HexDumpModel::ShowNotice(const QString& text) {
    beginResetModel();
    bytes_.clear();
    first_ = 0;
    ascii_.clear();
    notice_ = text;
    endResetModel();
}

}  // namespace quillon
