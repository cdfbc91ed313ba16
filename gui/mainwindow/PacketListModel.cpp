/*
 * Lists the packets of a PacketStore as rows that hold only a packet number and its in and out
 * marks; each cell's text, tooltip and sort key is read from the store when asked. After the fixed
 * columns come the chosen label columns (names, process) and then an optional Info column. Append
 * queues packets in pending_, and FlushAppends shows them: at the end when unsorted, or merged in
 * place using cached 64-bit order keys in keys_ when sorted. DropBefore removes the oldest
 * numbers; head_ counts dropped rows still at the front of rows_. BeginRebuild and EndRebuild wrap
 * a bulk refill in one reset.
 */
#include "gui/mainwindow/PacketListModel.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstring>

#include "core/dissect/Dissect.h"
#include "core/store/PacketStore.h"
#include "core/view/RecordAddresses.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {
namespace {

// Header caption and alignment of one fixed column.
struct ColumnSpec {
    const char* Caption;
    bool RightAligned;
};
// One entry per fixed column, indexed by column number.
constexpr std::array<ColumnSpec, PacketColumnCount> Columns{{
    {"In", false},
    {"Out", false},
    {"No", true},
    {"Time(ms)", true},
    {"Protocol", false},
    {"Source IP", false},
    {"Dest. IP", false},
    {"S-Port", true},
    {"D-Port", true},
    {"Length", true},
}};

Qt::Alignment ColumnAlignment(int column) {
    // Label and Info columns lie past the fixed ones and align left.
    if (column >= PacketColumnCount)
        return Qt::AlignLeft | Qt::AlignVCenter;
    return (Columns[column].RightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

const char* LabelCaption(PacketLabelColumn column) {
    switch (column) {
        case PacketLabelColumn::SourceName:
            return "Source name";
        case PacketLabelColumn::DestName:
            return "Dest name";
        case PacketLabelColumn::Process:
            return "Process";
    }
    // Reached only for a value outside the three named ones.
    return "";
}

}  // namespace

PacketListModel::PacketListModel(const PacketStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {}

int PacketListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(Size());
}

int PacketListModel::columnCount(const QModelIndex& parent) const {
    // The fixed columns, then one per label column, then Info when shown, e.g. 10 + 2 + 1 = 13.
    return parent.isValid()
               ? 0
               : PacketColumnCount + static_cast<int>(labelColumns_.size()) + (infoColumn_ ? 1 : 0);
}

int PacketListModel::InfoColumn() const {
    // Info is always the last column; -1 when hidden, which matches no valid column.
    return infoColumn_ ? PacketColumnCount + static_cast<int>(labelColumns_.size()) : -1;
}

void PacketListModel::ShowInfoColumn(bool on) {
    if (on == infoColumn_)
        return;
    // Info sits right after the label columns, so it is inserted or removed at that single
    // position.
    const int column = PacketColumnCount + static_cast<int>(labelColumns_.size());
    if (on) {
        beginInsertColumns(QModelIndex(), column, column);
        infoColumn_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), column, column);
        infoColumn_ = false;
        endRemoveColumns();
    }
}

QString PacketListModel::InfoText(std::int32_t number) const {
    // The store is read on every call; a packet it returns no bytes for shows an empty cell.
    const std::vector<std::uint8_t> bytes = store_.ReadPacketBytes(number);
    if (bytes.empty())
        return QString();
    // Each packet alone: a TCP segment's numbers read relative to itself.
    return QString::fromStdString(InfoLine(ByteView(bytes.data(), bytes.size())));
}

void PacketListModel::SetLabelSources(const ProgramsAndNames* labels, const TrafficStats* stats) {
    labels_ = labels;
    stats_ = stats;
}

void PacketListModel::ShowLabelColumns(bool sourceName, bool destName, bool process) {
    std::vector<PacketLabelColumn> wanted;
    if (sourceName)
        wanted.push_back(PacketLabelColumn::SourceName);
    if (destName)
        wanted.push_back(PacketLabelColumn::DestName);
    if (process)
        wanted.push_back(PacketLabelColumn::Process);
    // Same set as already shown: no column change, and a sort by one of them stays.
    if (wanted == labelColumns_)
        return;
    // The columns after the ten move: a sort by one of them ends.
    if (sortColumn_ >= PacketColumnCount)
        SortBy(-1, Qt::AscendingOrder);
    // The old label columns leave as one block and the new ones enter at the same place, so the
    // view sees one removal and one insertion instead of a reset.
    if (!labelColumns_.empty()) {
        beginRemoveColumns(QModelIndex(), PacketColumnCount,
                           PacketColumnCount + static_cast<int>(labelColumns_.size()) - 1);
        labelColumns_.clear();
        endRemoveColumns();
    }
    if (!wanted.empty()) {
        beginInsertColumns(QModelIndex(), PacketColumnCount,
                           PacketColumnCount + static_cast<int>(wanted.size()) - 1);
        labelColumns_ = std::move(wanted);
        endInsertColumns();
    }
}

bool PacketListModel::LabelColumnAt(int column, PacketLabelColumn* which) const {
    const int index = column - PacketColumnCount;
    if (index < 0 || index >= static_cast<int>(labelColumns_.size()))
        return false;
    if (which != nullptr)
        *which = labelColumns_[static_cast<std::size_t>(index)];
    return true;
}

namespace {

// The address text of packet `number`: an IPv6 packet's is read from its own first bytes.
std::string AddressTextOf(const PacketStore& store, std::int32_t number, bool source) {
    TPacketRecord record;
    std::array<std::uint8_t, 40> head{};
    std::size_t got = 0;
    // Only the `got` bytes actually read are passed on.
    store.ReadPacketHead(number, record, head, got);
    return RecordAddressText(record, ByteView(head.data(), got), source);
}

}  // namespace

QString PacketListModel::LabelText(PacketLabelColumn column, const Row& row) const {
    // Without a label source set, label cells stay empty.
    if (labels_ == nullptr)
        return {};
    const TPacketRecord& record = store_.Record(row.Number);
    // The process text comes from the record; names come from the address text.
    if (column == PacketLabelColumn::Process)
        return labels_->ProcessText(record, stats_);
    const auto name = labels_->NameOf(
        AddressTextOf(store_, row.Number, column == PacketLabelColumn::SourceName), stats_);
    return name ? QString::fromStdString(name->Name) : QString();
}

QVariant PacketListModel::data(const QModelIndex& index, int role) const {
    return ShownInView(Cell(index, role), role);
}

QVariant PacketListModel::Cell(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    // Alignment is answered without reading the store.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(ColumnAlignment(index.column()));
    const Row& row = RowAt(index.row());
    const auto column = static_cast<PacketColumn>(index.column());
    // InfoColumn() is -1 while Info is hidden, so this branch never matches a real column then.
    if (index.column() == InfoColumn()) {
        // Made as the row is drawn; a long line is whole in its tooltip.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return QVariant();
        return InfoText(row.Number);
    }
    if (role == Qt::ToolTipRole) {
        // The address stays in its cell; its name, when one is known, is a look away.
        if ((column != PacketColumn::SourceIp && column != PacketColumn::DestIp) ||
            labels_ == nullptr)
            return QVariant();
        const auto name = labels_->NameOf(
            AddressTextOf(store_, row.Number, column == PacketColumn::SourceIp), stats_);
        return name ? QVariant(ProgramsAndNames::NameText(*name)) : QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    PacketLabelColumn label;
    // Label columns are handled before the column number is read as a fixed column.
    if (LabelColumnAt(index.column(), &label))
        return LabelText(label, row);
    const std::int32_t number = row.Number;
    // Marks are packed with bit 0 the in mark and bit 1 the out mark, so 3 means both.
    const InOutMarks marks{(row.Marks & 1) != 0, (row.Marks & 2) != 0};
    // Only the address columns read the packet's head bytes; the others need the record alone.
    if (column == PacketColumn::SourceIp || column == PacketColumn::DestIp) {
        // An IPv6 packet's addresses are in its own first bytes.
        TPacketRecord record;
        std::array<std::uint8_t, 40> head{};
        std::size_t got = 0;
        store_.ReadPacketHead(number, record, head, got);
        return QString::fromStdString(
            PacketColumnText(column, record, number, marks, ByteView(head.data(), got)));
    }
    return QString::fromStdString(PacketColumnText(static_cast<PacketColumn>(index.column()),
                                                   store_.Record(number), number, marks));
}

QVariant PacketListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The section >= 0 test keeps a negative section from matching a hidden Info column's -1.
    if (orientation == Qt::Horizontal && section == InfoColumn() && section >= 0) {
        if (role == Qt::DisplayRole)
            return QStringLiteral("Info");
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(ColumnAlignment(section));
        return QVariant();
    }
    PacketLabelColumn label;
    if (orientation == Qt::Horizontal && LabelColumnAt(section, &label)) {
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(LabelCaption(label));
        if (role == Qt::ToolTipRole && label == PacketLabelColumn::Process)
            return ProcessColumnToolTip;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(ColumnAlignment(section));
        return QVariant();
    }
    // Vertical headers, and sections outside the fixed columns, fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= PacketColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(Columns[section].Caption);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(ColumnAlignment(section));
    return QVariant();
}

void PacketListModel::Clear() {
    // Rows, keys and pending rows all go; the sort column, sort order and label columns stay.
    beginResetModel();
    rows_.clear();
    keys_.clear();
    head_ = 0;
    pending_.clear();
    endResetModel();
}

void PacketListModel::BeginRebuild(std::int32_t expectedRows) {
    // Opens a reset that EndRebuild closes; in between, Append writes straight into rows_ and the
    // view sees nothing.
    beginResetModel();
    rebuilding_ = true;
    rows_.clear();
    keys_.clear();
    head_ = 0;
    pending_.clear();
    // A failed reservation is swallowed; rows are then added one by one as far as memory goes.
    try {
        rows_.reserve(static_cast<std::size_t>(expectedRows > 0 ? expectedRows : 0));
    } catch (const std::bad_alloc&) {
        // Rows are then added one by one, as far as memory goes.
    }
}

void PacketListModel::EndRebuild() {
    rebuilding_ = false;
    // The rows arrived in number order; a sort is applied once over all of them before the reset
    // ends.
    if (sortColumn_ >= 0)
        SortRows();
    endResetModel();
}

// During a rebuild rows go straight into rows_; otherwise they wait in pending_ until
// FlushAppends, so many appends cost the view one insertion.
void PacketListModel::Append(std::int32_t number, InOutMarks marks) {
    (rebuilding_ ? rows_ : pending_).push_back(Row{number, Pack(marks)});
}

void PacketListModel::FlushAppends() {
    if (pending_.empty())
        return;
    // Sorted, new rows belong at scattered places and are merged instead of appended.
    if (sortColumn_ >= 0) {
        MergePending();
        return;
    }
    // Unsorted, pending rows go after the last shown one: with 100 rows and 5 pending, rows 100 to
    // 104 are inserted.
    const int first = static_cast<int>(Size());
    const int last = first + static_cast<int>(pending_.size()) - 1;
    // Room first, so the insertion itself cannot fail half way.
    const std::size_t needed = rows_.size() + pending_.size();
    if (needed > rows_.capacity())
        rows_.reserve(std::max(needed, 2 * rows_.capacity()));
    beginInsertRows(QModelIndex(), first, last);
    rows_.insert(rows_.end(), pending_.begin(), pending_.end());
    endInsertRows();
    pending_.clear();
}

void PacketListModel::DropBefore(std::int32_t first) {
    // Only the run of pending rows from the front that lies below `first` is cut.
    const auto below = [first](const Row& row) { return row.Number < first; };
    pending_.erase(pending_.begin(), std::find_if_not(pending_.begin(), pending_.end(), below));
    if (sortColumn_ >= 0) {
        // Sorted, the rows that leave are anywhere: one reset.
        Compact();
        // No sorted row is below `first`: no reset at all.
        if (std::none_of(rows_.begin(), rows_.end(), below))
            return;
        // keys_ moves together with rows_ and keeps their order, so each order key stays beside
        // its row.
        beginResetModel();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (below(rows_[i]))
                continue;
            rows_[kept] = rows_[i];
            keys_[kept] = keys_[i];
            ++kept;
        }
        rows_.resize(kept);
        keys_.resize(kept);
        endResetModel();
        return;
    }
    // Rows are in ascending number order.
    const auto shown = rows_.begin() + static_cast<std::ptrdiff_t>(head_);
    // Unsorted rows ascend by number, so a binary search finds the cut: with rows 1 to 100 shown
    // and first 31, 30 rows are dropped.
    const auto kept = std::partition_point(shown, rows_.end(), below);
    const std::size_t dropped = static_cast<std::size_t>(kept - shown);
    if (dropped == 0)
        return;
    // The dropped rows are always the top shown rows, 0 to dropped - 1; they stay in rows_ and
    // head_ skips them.
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropped) - 1);
    head_ += dropped;
    endRemoveRows();
    // The dropped rows' room is given back once they are half the vector, so a list whose top
    // keeps leaving costs each row one move at most.
    if (head_ >= rows_.size() / 2) {
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

// Builds the full sort key of a row for sortColumn_: Number always, plus text for a label column
// or A, B and C for a fixed column; for No only Number is set, so Before falls through to it.
PacketListModel::SortKey PacketListModel::KeyOf(const Row& row) const {
    SortKey key;
    key.Number = row.Number;
    PacketLabelColumn label;
    if (LabelColumnAt(sortColumn_, &label)) {
        key.Text = LabelText(label, row);
        return key;
    }
    const auto column = static_cast<PacketColumn>(sortColumn_);
    if (column == PacketColumn::In || column == PacketColumn::Out) {
        // In reads bit 0 of the marks, Out reads bit 1.
        key.A = (row.Marks >> (column == PacketColumn::In ? 0 : 1)) & 1u;
        return key;
    }
    if (column == PacketColumn::No)
        return key;
    TPacketRecord record;
    std::array<std::uint8_t, 40> head{};
    std::size_t got = 0;
    // The address columns need the head bytes; every other column needs only the record.
    if (column == PacketColumn::SourceIp || column == PacketColumn::DestIp)
        store_.ReadPacketHead(row.Number, record, head, got);
    else
        record = store_.Record(row.Number);
    switch (column) {
        case PacketColumn::Time: {
            // A date-time is never negative: its bits sort as the number does.
            std::memcpy(&key.A, &record.Time, sizeof key.A);
            break;
        }
        case PacketColumn::Protocol:
            key.A = record.Protocol;
            // The protocol number decides first, and the IP version only breaks its ties.
            key.B = RecordIpVersion(record);
            break;
        case PacketColumn::SourceIp:
        case PacketColumn::DestIp: {
            const auto address =
                RecordAddress(record, ByteView(head.data(), got), column == PacketColumn::SourceIp);
            if (address) {
                // The sixteen address bytes become two big-endian halves, B the first eight and C
                // the last eight, so an IPv4 address, held in its first four bytes, lands in the
                // top of B.
                key.A = address->Version;
                for (std::size_t i = 0; i < 8; ++i) {
                    key.B = key.B << 8 | address->Bytes[i];
                    key.C = key.C << 8 | address->Bytes[i + 8];
                }
            }
            break;
        }
        case PacketColumn::SourcePort:
            // The port is read as an unsigned 16-bit number.
            key.A = static_cast<std::uint16_t>(record.SourcePort);
            break;
        case PacketColumn::DestPort:
            key.A = static_cast<std::uint16_t>(record.DestPort);
            break;
        case PacketColumn::Length:
            key.A = static_cast<std::uint32_t>(record.Length);
            break;
        default:
            break;
    }
    return key;
}

// Compares A, then B, then C, then text; the sort order flips only these, and a full tie always
// falls to ascending packet number, so tied rows keep number order in both directions.
bool PacketListModel::Before(const SortKey& a, const SortKey& b) const {
    bool less = false;
    if (a.A != b.A)
        less = a.A < b.A;
    else if (a.B != b.B)
        less = a.B < b.B;
    else if (a.C != b.C)
        less = a.C < b.C;
    else if (!a.Text.isEmpty() || !b.Text.isEmpty()) {
        // QString::compare weighs UTF-16 units one by one and is case-sensitive.
        const int order = a.Text.compare(b.Text);
        if (order == 0)
            return a.Number < b.Number;
        less = order < 0;
    } else
        return a.Number < b.Number;
    return sortOrder_ == Qt::AscendingOrder ? less : !less;
}

// Erases the rows that DropBefore left behind head_, so rows_[0] is the first shown row again.
void PacketListModel::Compact() {
    if (head_ == 0)
        return;
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
}

void PacketListModel::SortRows() {
    Compact();
    if (sortColumn_ < 0) {
        // Unsorted: the keys' memory is released and the rows go back to number order.
        std::vector<std::uint64_t>().swap(keys_);
        std::sort(rows_.begin(), rows_.end(),
                  [](const Row& a, const Row& b) { return a.Number < b.Number; });
        return;
    }
    // Each key is made once, beside its row, and the pairs sorted in place.
    std::vector<std::pair<SortKey, Row>> keyed;
    // Pairing each row with its key reads every record once instead of in each of the sort's
    // comparisons.
    keyed.reserve(rows_.size());
    for (const Row& row : rows_)
        keyed.emplace_back(KeyOf(row), row);
    std::sort(keyed.begin(), keyed.end(),
              [this](const auto& a, const auto& b) { return Before(a.first, b.first); });
    // Room for the keys as for the rows, so a catch-up grows both at once.
    keys_.clear();
    keys_.reserve(rows_.capacity());
    keys_.resize(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        rows_[i] = keyed[i].second;
        // Only the 64-bit order key is kept beside each row; MergePending compares against these.
        keys_[i] = OrderKeyOf(keyed[i].first);
    }
}

// Packs a full key into 64 bits that order the same way Before does wherever they differ; when two
// of them are equal, OrderKeyDecides says whether the full keys must still be compared.
std::uint64_t PacketListModel::OrderKeyOf(const SortKey& key) const {
    PacketLabelColumn label;
    if (LabelColumnAt(sortColumn_, &label)) {
        // The first four UTF-16 units, as QString::compare weighs them; a shorter text is padded
        // with the lowest unit, so it never sorts after a longer one it begins.
        std::uint64_t units = 0;
        for (int i = 0; i < 4; ++i)
            units = units << 16 | (i < key.Text.size() ? key.Text.at(i).unicode() : 0u);
        return units;
    }
    switch (static_cast<PacketColumn>(sortColumn_)) {
        case PacketColumn::Protocol:
            // E.g. protocol 6 over IP version 4 gives 0x604.
            return key.A << 8 | key.B;  // a protocol number, then an IP version
        case PacketColumn::SourceIp:
        case PacketColumn::DestIp:
            // No address, IPv4 (four bytes, the rest zero), then IPv6 by its first 62 bits.
            if (key.A == 4)
                return std::uint64_t{1} << 62 | (key.B >> 32) << 30;
            if (key.A == 6)
                return std::uint64_t{2} << 62 | key.B >> 2;
            return 0;
        default:
            return key.A;  // the others sort by one number
    }
}

// Whether equal order keys settle a tie by number alone: not for label texts, of which only four
// units are kept, nor for IPv6 keys, which keep 62 of 128 bits.
bool PacketListModel::OrderKeyDecides(std::uint64_t key) const {
    if (LabelColumnAt(sortColumn_, nullptr))
        return false;
    const auto column = static_cast<PacketColumn>(sortColumn_);
    if (column == PacketColumn::SourceIp || column == PacketColumn::DestIp)
        return key >> 62 != 2;
    return true;
}

// Orders two rows by their order keys, and reads full keys only when the keys tie and the order
// key cannot decide; fullA spares rebuilding A's key when the caller already has it.
bool PacketListModel::RowBefore(std::uint64_t a, const Row& rowA, const SortKey* fullA,
                                std::uint64_t b, const Row& rowB) const {
    if (a != b)
        return sortOrder_ == Qt::AscendingOrder ? a < b : a > b;
    if (OrderKeyDecides(a))
        return rowA.Number < rowB.Number;
    return Before(fullA != nullptr ? *fullA : KeyOf(rowA), KeyOf(rowB));
}

void PacketListModel::MergePending() {
    // Each new row's key is made once; the old rows' order keys are kept, so the merge reads
    // no record but those of rows whose order keys tie without deciding.
    struct Fresh {
        std::uint64_t Key;
        std::size_t Index;  // into pending_ (and full)
    };
    const std::size_t added = pending_.size();
    // Full keys are kept only for columns whose order keys may not decide a tie.
    const bool keepFull = LabelColumnAt(sortColumn_, nullptr) ||
                          sortColumn_ == static_cast<int>(PacketColumn::SourceIp) ||
                          sortColumn_ == static_cast<int>(PacketColumn::DestIp);
    std::vector<SortKey> full;
    if (keepFull)
        full.reserve(added);
    std::vector<Fresh> fresh;
    fresh.reserve(added);
    for (std::size_t i = 0; i < added; ++i) {
        SortKey key = KeyOf(pending_[i]);
        fresh.push_back(Fresh{OrderKeyOf(key), i});
        if (keepFull)
            full.push_back(std::move(key));
    }
    const auto fullOf = [&](const Fresh& f) { return keepFull ? &full[f.Index] : nullptr; };
    // New rows are first sorted among themselves, so the merge below runs both lists once.
    std::sort(fresh.begin(), fresh.end(), [&](const Fresh& a, const Fresh& b) {
        return RowBefore(a.Key, pending_[a.Index], fullOf(a), b.Key, pending_[b.Index]);
    });
    Compact();
    const std::size_t old = rows_.size();
    if (keys_.size() != old) {
        // Never so after a whole sort; should one have failed half way, the keys are made anew.
        keys_.clear();
        keys_.reserve(rows_.capacity());
        for (const Row& row : rows_)
            keys_.push_back(OrderKeyOf(KeyOf(row)));
    }
    // Room first, so nothing below can fail half way; the keys' room follows the rows'.
    const std::size_t needed = old + added;
    if (needed > rows_.capacity())
        rows_.reserve(std::max(needed, 2 * rows_.capacity()));
    keys_.reserve(rows_.capacity());
    // oldBefore[j]: the count of old rows that end up before the j-th new row in sorted order.
    std::vector<std::size_t> oldBefore(added);  // old rows that end up before each new one

    // The count grows at the end, then the rows move into their places.
    beginInsertRows(QModelIndex(), static_cast<int>(old), static_cast<int>(needed) - 1);
    rows_.resize(needed);
    keys_.resize(needed);
    endInsertRows();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the insertion, so a persistent index still points at the old position: old rows
    // below old, and new rows at old + their pending_ index.
    const QModelIndexList persistent = persistentIndexList();
    // From the end backwards: a row is written at or after the place it is read from.
    std::size_t i = old;
    // Each step writes the later of the last unplaced old row and the last unplaced new row at
    // `to`; old keys 1, 3, 5 with new 2, 4 write 5 at 4, 4 at 3, 3 at 2 and 2 at 1, and 1 stays at
    // 0, giving oldBefore {1, 2}.
    for (std::size_t j = added, to = needed; j > 0;) {
        --to;
        const Fresh& next = fresh[j - 1];
        const Row& row = pending_[next.Index];
        // A new row that sorts before the last unplaced old row lets that old row take the slot.
        if (i > 0 && RowBefore(next.Key, row, fullOf(next), keys_[i - 1], rows_[i - 1])) {
            --i;
            rows_[to] = rows_[i];
            keys_[to] = keys_[i];
        } else {
            --j;
            rows_[to] = row;
            keys_[to] = next.Key;
            // The old rows not yet passed all stay ahead of this new row.
            oldBefore[j] = i;
        }
    }
    // An old row moves down by the new rows merged before it.
    QModelIndexList after;
    after.reserve(persistent.size());
    for (const QModelIndex& was : persistent) {
        const auto row = static_cast<std::size_t>(was.row());
        std::size_t to = 0;
        if (row < old) {
            // An old row moves down by the count of new rows with oldBefore at or below it: with
            // oldBefore {1, 2}, old row 2 goes to 4 and old row 1 goes to 2.
            to = row +
                 static_cast<std::size_t>(
                     std::upper_bound(oldBefore.begin(), oldBefore.end(), row) - oldBefore.begin());
        } else {
            // A new row (shown at the end for a moment): where its own sort put it.
            const auto it = std::find_if(fresh.begin(), fresh.end(),
                                         [&](const Fresh& f) { return f.Index == row - old; });
            const auto j = static_cast<std::size_t>(it - fresh.begin());
            // The j-th new row in sorted order follows oldBefore[j] old rows and j new ones:
            // fresh[0] above goes to 1 + 0 = 1.
            to = oldBefore[j] + j;
        }
        after.push_back(index(static_cast<int>(to), was.column()));
    }
    pending_.clear();
    // Persistent indexes are moved before layoutChanged, so selections follow their packets.
    changePersistentIndexList(persistent, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Finds each remembered packet number among the shown rows by a linear search and moves its
// persistent index there, keeping the column; a number no longer shown gets an invalid index.
void PacketListModel::KeepPersistent(const QModelIndexList& before,
                                     const std::vector<std::int32_t>& numbers) {
    QModelIndexList after;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto it =
            std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(head_), rows_.end(),
                         [&](const Row& row) { return row.Number == numbers[i]; });
        const int row = it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin() - head_);
        after.push_back(row < 0 ? QModelIndex() : index(row, before[static_cast<int>(i)].column()));
    }
    changePersistentIndexList(before, after);
}

void PacketListModel::SortBy(int column, Qt::SortOrder order) {
    // A column past the end, Info or -1 means no sort: rows go back to number order.
    if (column >= columnCount() || column == InfoColumn())
        column = -1;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    // Packet numbers are taken before the sort, since their row positions are about to change.
    std::vector<std::int32_t> numbers;
    for (const QModelIndex& index : persistent)
        numbers.push_back(NumberAt(index.row()));
    sortColumn_ = column;
    sortOrder_ = order;
    SortRows();
    KeepPersistent(persistent, numbers);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::int32_t PacketListModel::RowsIncludingPending() const {
    // Counts the rows not yet flushed as well as the shown ones.
    return static_cast<std::int32_t>(Size() + pending_.size());
}

std::int32_t PacketListModel::NumberAt(int row) const {
    // An out-of-range row gives number 0.
    if (row < 0 || static_cast<std::size_t>(row) >= Size())
        return 0;
    return RowAt(row).Number;
}

InOutMarks PacketListModel::MarksAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= Size())
        return {};
    const std::uint8_t m = RowAt(row).Marks;
    // Unpacks the marks with the same bit layout that Cell reads.
    return InOutMarks{(m & 1) != 0, (m & 2) != 0};
}

}  // namespace quillon
