#pragma once
// The hex dump of one packet: sixteen bytes a row, with the row's address, its bytes in hex and
// its bytes read as text (code page 932 or ASCII, as the View menu says).

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/view/CharacterText.h"

namespace quillon {

class HexDumpModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int BytesPerRow = 16;
    static constexpr int AsciiColumn = BytesPerRow + 1;
    // The character column's highlighted characters of a row, as a QPoint (first, end), for a
    // delegate to paint: a cell there is one text for sixteen bytes.
    static constexpr int HighlightRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Shows `bytes` from `first` on (addresses count from there); nothing when `first` lies at or
    // beyond the end; no byte highlighted. One model reset.
    void SetBytes(std::vector<std::uint8_t> bytes, std::size_t first);
    // The character set of the character column from the next SetBytes on.
    void SetCharacters(CharacterSet set) { characters_ = set; }
    void Clear();
    // Shows `text` in the first cell of a single row instead of any bytes (the view spans it
    // across the row). One model reset.
    void ShowNotice(const QString& text);

    // Highlights datagram bytes [offset, offset + length) in the hex and the character column
    // (length 0: none); a byte before the first shown stays plain. Signals the rows that change.
    void SetHighlight(std::size_t offset, std::size_t length);
    // The datagram offset of the byte shown at `index`: a hex cell's own, or in the character
    // column the byte of character `character` of the row's text. Nothing for the address, a
    // cell past the last byte, a notice.
    std::optional<std::size_t> ByteAt(const QModelIndex& index, int character = 0) const;

    // The byte that stands for `b` in the character column: 0xA5 (a half-width middle dot in code
    // page 932) for 0x00 to 0x1E, any other byte unchanged.
    static std::uint8_t CharacterByte(std::uint8_t b) { return b <= 0x1E ? 0xA5 : b; }

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
    bool Highlighted(std::size_t at) const { return at >= highlightFirst_ && at < highlightEnd_; }
    // Where the text of byte `i` (0..16) of `row` starts in the row's character text: code page
    // 932 reads two bytes as one kanji.
    int CharacterStart(int row, int i) const;
    void SignalRows(std::size_t first, std::size_t end);
    std::vector<std::uint8_t> bytes_;
    std::size_t first_ = 0;
    QStringList ascii_;  // the character column, made once per packet
    QString notice_;     // shown instead of bytes when set
    std::size_t highlightFirst_ = 0;
    std::size_t highlightEnd_ = 0;  // empty when equal to highlightFirst_
    CharacterSet characters_ = CharacterSet::Cp932;
};

}  // namespace quillon
