#pragma once
// The hex dump of one packet: sixteen bytes a row, with the row's address, its bytes in hex and
// its bytes read as text (code page 932 or ASCII, as the View menu says).

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "core/view/CharacterText.h"

namespace quillon {

class HexDumpModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int BytesPerRow = 16;
    static constexpr int AsciiColumn = BytesPerRow + 1;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Shows `bytes` from `first` on (addresses count from there); nothing when `first` lies at or
    // beyond the end. One model reset.
    void SetBytes(std::vector<std::uint8_t> bytes, std::size_t first);
    // The character set of the character column from the next SetBytes on.
    void SetCharacters(CharacterSet set) { characters_ = set; }
    void Clear();
    // Shows `text` in the first cell of a single row instead of any bytes (the view spans it
    // across the row). One model reset.
    void ShowNotice(const QString& text);

    // The byte that stands for `b` in the character column: 0xA5 (a half-width middle dot in code
    // page 932) for 0x00 to 0x1E, any other byte unchanged.
    static std::uint8_t CharacterByte(std::uint8_t b) { return b <= 0x1E ? 0xA5 : b; }

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
    std::vector<std::uint8_t> bytes_;
    std::size_t first_ = 0;
    QStringList ascii_;  // the character column, made once per packet
    QString notice_;     // shown instead of bytes when set
    CharacterSet characters_ = CharacterSet::Cp932;
};

}  // namespace quillon
