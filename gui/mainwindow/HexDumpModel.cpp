/*
 * Holds one packet's bytes from a start offset and shows them as a table: an address column,
 * sixteen hex columns and one character column, or else a single notice row. SetBytes decodes the
 * character texts once per packet. data() sends every role through Cell. SetHighlight stores a
 * byte range, which Cell answers as brushes for hex cells and as a character span (HighlightRole)
 * that the delegate paints. ByteAt maps a cell, and a character within the text column, back to a
 * byte offset through CharacterStart. SetBytes, Clear and ShowNotice each reset the model.
 */
#include "gui/mainwindow/HexDumpModel.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>
#include <QPoint>
#include <algorithm>
#include <string>

#include "core/view/CharacterText.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

int HexDumpModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // A notice takes one row; otherwise there is one row per character text, which SetBytes makes
    // per sixteen bytes, so 40 bytes from 0 give three rows.
    return notice_.isEmpty() ? static_cast<int>(ascii_.size()) : 1;
}

int HexDumpModel::columnCount(const QModelIndex& parent) const {
    // The address column, sixteen byte columns and the character column: AsciiColumn + 1 columns
    // in all.
    return parent.isValid() ? 0 : AsciiColumn + 1;
}

QVariant HexDumpModel::data(const QModelIndex& index, int role) const {
    // The character column keeps one character a byte, as the dump rule makes it: the bytes
    // below 0x1F are dots already, and neither code page 932 nor the ASCII choice gives a
    // direction mark or a line break, so nothing there is obeyed.
    if (role == Qt::DisplayRole && index.column() == AsciiColumn && notice_.isEmpty())
        return Cell(index, role);
    // Every other cell, and the character column while a notice shows, passes through ShownInView.
    return ShownInView(Cell(index, role), role);
}

QVariant HexDumpModel::Cell(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole || role == HighlightRole) {
        // Nothing is highlighted while a notice shows or when the range is empty.
        if (!notice_.isEmpty() || highlightEnd_ == highlightFirst_)
            return QVariant();
        const std::size_t rowStart = first_ + static_cast<std::size_t>(index.row()) * BytesPerRow;
        const int column = index.column();
        if (column == AsciiColumn && role == HighlightRole) {
            // The highlight is clipped to this row and to the bytes held, e.g. highlight [20, 40)
            // on the row starting at 16 gives bytes 20 to 31, turned into character positions by
            // CharacterStart.
            const std::size_t rowEnd = std::min(rowStart + BytesPerRow, bytes_.size());
            const std::size_t from = std::max(rowStart, highlightFirst_);
            const std::size_t to = std::min(rowEnd, highlightEnd_);
            if (from >= to)
                return QVariant();
            return QPoint(CharacterStart(index.row(), static_cast<int>(from - rowStart)),
                          CharacterStart(index.row(), static_cast<int>(to - rowStart)));
        }
        // Only hex cells get brushes; the address column, the character column for the brush
        // roles, and HighlightRole on hex cells get nothing.
        if (column < 1 || column > BytesPerRow || role == HighlightRole)
            return QVariant();
        const std::size_t at = rowStart + static_cast<std::size_t>(column - 1);
        if (at >= bytes_.size() || !Highlighted(at))
            return QVariant();
        const QPalette palette = QGuiApplication::palette();
        // The palette's selection colours: its background for BackgroundRole and its text colour
        // for ForegroundRole.
        return QBrush(palette.color(role == Qt::BackgroundRole ? QPalette::Highlight
                                                               : QPalette::HighlightedText));
    }
    if (role != Qt::DisplayRole)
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
    // Two upper-case hex digits per byte, 0x0a as 0A.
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
    // Each byte column is headed by its offset within the row, 00 to 0F.
    return QStringLiteral("%1").arg(section - 1, 2, 16, QLatin1Char('0')).toUpper();
}

void HexDumpModel::SetBytes(std::vector<std::uint8_t> bytes, std::size_t first) {
    beginResetModel();
    notice_.clear();
    // The highlight is cleared, because an old range has no meaning for new bytes.
    highlightFirst_ = highlightEnd_ = 0;
    bytes_ = std::move(bytes);
    first_ = first;
    ascii_.clear();
    std::string row;
    // Rows start at first_, so a first_ at or past the end makes no rows; each row's bytes go
    // through CharacterByte, then CharacterText decodes them in the chosen set.
    for (std::size_t at = first_; at < bytes_.size(); at += BytesPerRow) {
        row.clear();
        for (std::size_t i = at; i < bytes_.size() && i < at + BytesPerRow; ++i)
            row.push_back(static_cast<char>(CharacterByte(bytes_[i])));
        ascii_.push_back(QString::fromStdString(CharacterText(row, characters_)));
    }
    endResetModel();
}

// Decodes only the row's first i bytes and counts the UTF-16 units that result, so a byte's start
// follows how the bytes before it decode in the chosen set.
int HexDumpModel::CharacterStart(int row, int i) const {
    const std::size_t rowStart = first_ + static_cast<std::size_t>(row) * BytesPerRow;
    std::string prefix;
    for (std::size_t at = rowStart;
         at < bytes_.size() && at < rowStart + static_cast<std::size_t>(i); ++at)
        prefix.push_back(static_cast<char>(CharacterByte(bytes_[at])));
    return static_cast<int>(QString::fromStdString(CharacterText(prefix, characters_)).size());
}

void HexDumpModel::SignalRows(std::size_t first, std::size_t end) {
    // Nothing is signalled for an empty range, for a range wholly before first_, or when there are
    // no rows.
    if (first >= end || end <= first_ || ascii_.isEmpty())
        return;
    first = std::max(first, first_);
    // The rows holding first and end - 1, capped at the last row: with first_ 0, the range [20,
    // 40) signals rows 1 and 2.
    const int top = static_cast<int>((first - first_) / BytesPerRow);
    const int bottom = std::min(static_cast<int>((end - 1 - first_) / BytesPerRow),
                                static_cast<int>(ascii_.size()) - 1);
    if (top <= bottom)
        emit dataChanged(index(top, 1), index(bottom, AsciiColumn));
}

void HexDumpModel::SetHighlight(std::size_t offset, std::size_t length) {
    const std::size_t oldFirst = highlightFirst_;
    const std::size_t oldEnd = highlightEnd_;
    highlightFirst_ = offset;
    // A length of 0 leaves the range empty, and Highlighted then matches no byte.
    highlightEnd_ = length == 0 ? offset : offset + length;
    // Both the old and the new range are signalled, so rows that lose the highlight repaint too.
    SignalRows(oldFirst, oldEnd);
    SignalRows(highlightFirst_, highlightEnd_);
}

std::optional<std::size_t> HexDumpModel::ByteAt(const QModelIndex& index, int character) const {
    if (!notice_.isEmpty() ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return std::nullopt;
    const std::size_t rowStart = first_ + static_cast<std::size_t>(index.row()) * BytesPerRow;
    const int column = index.column();
    if (column >= 1 && column <= BytesPerRow) {
        const std::size_t at = rowStart + static_cast<std::size_t>(column - 1);
        return at < bytes_.size() ? std::optional<std::size_t>(at) : std::nullopt;
    }
    if (column != AsciiColumn)
        return std::nullopt;
    // A valid row always starts before the end of bytes_, since SetBytes makes rows only there, so
    // the subtraction stays positive.
    const int bytesInRow =
        static_cast<int>(std::min<std::size_t>(BytesPerRow, bytes_.size() - rowStart));
    // The last byte whose text starts at or before the character.
    int found = 0;
    // Byte 0 is the fallback; each later byte whose text starts at or before `character` takes its
    // place, so where each byte gives one character, character 5 maps to byte 5.
    for (int i = 1; i < bytesInRow; ++i) {
        if (CharacterStart(index.row(), i) > character)
            break;
        found = i;
    }
    return rowStart + static_cast<std::size_t>(found);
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
    // notice_ is set after the bytes are gone, so rowCount reports exactly one row.
    bytes_.clear();
    first_ = 0;
    ascii_.clear();
    notice_ = text;
    endResetModel();
}

}  // namespace quillon
