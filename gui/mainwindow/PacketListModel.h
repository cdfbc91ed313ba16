#pragma once
// The packet list's rows: a packet number and its In/Out marks per row, nothing more, so a list of
// every stored packet costs five bytes a row (thirteen while sorted by a column, each row's order
// key kept beside it). Cell texts are made from the store's record when a row is drawn. Beyond
// the ten columns of every list, the names of the two ends and the programs behind them can
// follow, each when switched on, and last the "Info" column: what the packet says in one line,
// made only for the rows drawn. When packets leave memory (a capture keeping
// the newest), their rows leave the top of the list.

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include <QString>

#include "core/view/ViewFilter.h"

namespace quillon {

class PacketStore;
class ProgramsAndNames;
class TrafficStats;

// The columns that may follow the ten, in this order.
enum class PacketLabelColumn { SourceName, DestName, Process };

class PacketListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    PacketListModel(const PacketStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Removes every row (one model reset).
    void Clear();

    // Where the names and programs come from: `labels` reads them from `stats`, the statistics of
    // the capture whose packets the list shows. Without them the label columns stay empty.
    void SetLabelSources(const ProgramsAndNames* labels, const TrafficStats* stats);
    // Shows the label columns switched on after the ten, in the order of PacketLabelColumn; the
    // rows and the selection stay.
    void ShowLabelColumns(bool sourceName, bool destName, bool process);
    // The label column shown as `column`, if it is one.
    bool LabelColumnAt(int column, PacketLabelColumn* which) const;
    // Shows or removes the "Info" column at the right end; the rows and the selection stay.
    // Without it the columns are those of a list without one.
    void ShowInfoColumn(bool on);
    bool InfoColumnShown() const { return infoColumn_; }
    // The column of "Info", -1 while it is not shown.
    int InfoColumn() const;
    // The Info line of stored packet `number`, as the column shows it; empty for a packet no
    // longer in memory.
    QString InfoText(std::int32_t number) const;

    // A rebuild: every row goes, rows appended until EndRebuild are shown by one model reset.
    void BeginRebuild(std::int32_t expectedRows);
    void EndRebuild();
    bool Rebuilding() const { return rebuilding_; }

    // Appends a row for packet `number`; outside a rebuild it waits for FlushAppends. Throws
    // std::bad_alloc when the row cannot be kept.
    void Append(std::int32_t number, InOutMarks marks);
    // Shows the rows appended since the last flush with one insertion.
    void FlushAppends();

    // Removes the rows of packets numbered below `first` from the top (one removal); rows
    // waiting for a flush too.
    void DropBefore(std::int32_t first);

    // Sorts the rows by `column` in `order`; a column below 0, or "Info" (made for the rows drawn
    // only, so never for every row), brings back packet number order.
    // Rows appended later (FlushAppends, a rebuild) take their place in the order. The selection
    // and the current row stay on their packets.
    void SortBy(int column, Qt::SortOrder order);
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // Rows shown, plus rows waiting for a flush.
    std::int32_t RowsIncludingPending() const;
    // Packet number of `row`, 0 for a row that does not exist.
    std::int32_t NumberAt(int row) const;
    InOutMarks MarksAt(int row) const;

  private:
    // data() before ShownInView: the texts as they come.
    QVariant Cell(const QModelIndex& index, int role) const;
#pragma pack(push, 1)
    // Packed: at two billion rows each byte is two GB.
    struct Row {
        std::int32_t Number;
        std::uint8_t Marks;  // bit 0 In, bit 1 Out
    };
#pragma pack(pop)
    static_assert(sizeof(Row) == 5, "a row is its number and its marks");
    const Row& RowAt(int row) const {
        return rows_[head_ + static_cast<std::size_t>(row)];
    }
    std::size_t Size() const {
        return rows_.size() - head_;
    }
    static std::uint8_t Pack(InOutMarks marks) {
        return static_cast<std::uint8_t>((marks.In ? 1 : 0) | (marks.Out ? 2 : 0));
    }

    QString LabelText(PacketLabelColumn column, const Row& row) const;

    // What a row is sorted by in the sort column: numbers first, then text (label columns
    // only), the packet number last, so equal cells keep packet order.
    struct SortKey {
        std::uint64_t A = 0;
        std::uint64_t B = 0;
        std::uint64_t C = 0;
        QString Text;
        std::int32_t Number = 0;
    };
    SortKey KeyOf(const Row& row) const;
    bool Before(const SortKey& a, const SortKey& b) const;
    // A key's order in 64 bits, kept beside each row while the list is sorted: a smaller one
    // sorts first (ascending), equal ones need OrderKeyDecides to tell.
    std::uint64_t OrderKeyOf(const SortKey& key) const;
    // Whether rows of equal order keys `key` sort by packet number alone; if not, by KeyOf.
    bool OrderKeyDecides(std::uint64_t key) const;
    // Whether `rowA` of order key `a` sorts before `rowB` of order key `b`; `fullA`, when given,
    // is rowA's KeyOf, needed only where the order keys tie without deciding.
    bool RowBefore(std::uint64_t a, const Row& rowA, const SortKey* fullA, std::uint64_t b,
                   const Row& rowB) const;
    // Drops the rows above head_ for good, so rows_ holds just the rows shown.
    void Compact();
    // Sorts rows_ (compacted) by the sort column and fills keys_; no signals.
    void SortRows();
    // Merges the pending rows into the sorted rows: their own sort, then one pass.
    void MergePending();
    // Puts the persistent indexes (selection, current row) back on their packets after the rows
    // moved; `numbers` holds the packet of each before the move.
    void KeepPersistent(const QModelIndexList& before, const std::vector<std::int32_t>& numbers);

    const PacketStore& store_;
    const ProgramsAndNames* labels_ = nullptr;
    const TrafficStats* stats_ = nullptr;
    std::vector<PacketLabelColumn> labelColumns_;  // shown after the ten, in order
    bool infoColumn_ = false;                      // shown after them
    std::vector<Row> rows_;                        // the rows shown are those from head_ on
    // Sorted: the order key of each row of rows_ (then compacted), so new rows merge into the
    // order without reading the store's records of the old. Empty in packet number order.
    std::vector<std::uint64_t> keys_;
    std::size_t head_ = 0;  // rows dropped from the top and not yet given back
    std::vector<Row> pending_;
    bool rebuilding_ = false;
    int sortColumn_ = -1;  // -1: packet number order
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace quillon
