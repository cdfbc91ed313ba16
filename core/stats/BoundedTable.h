#pragma once
// A table of rows found by their key that holds at most a set number of rows: once it is full, a
// row with a new key is counted into one overflow row instead, so a flood of new keys (spoofed
// sources, random ports) costs no more memory than the limit allows. Rows live in one vector in
// the order they were made, found through an open-addressing index of row numbers. Every table of
// the statistics keeps its rows in one of these. Not thread-safe.
//
// `KeyOps` tells rows apart: `static std::uint64_t Hash(const Row&)`, `static bool Same(const Row&,
// const Row&)` and `static Row Fresh(const Row& probe)` (a row with the key of `probe` and nothing
// counted).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace quillon {

inline constexpr std::size_t DefaultTableLimit = 1'000'000;
// Row numbers are 32-bit in the index, and the index holds at least two slots per row.
inline constexpr std::size_t MaxTableLimit = 100'000'000;

template <typename Row, typename KeyOps>
class BoundedTable {
  public:
    // At most `limit` rows (1 .. MaxTableLimit; a value outside is brought inside).
    explicit BoundedTable(std::size_t limit = DefaultTableLimit)
        : limit_(std::clamp<std::size_t>(limit, 1, MaxTableLimit)) {}

    // The row with the key of `probe`, made from it when the key is new and the table has room;
    // the overflow row when it has none.
    Row& RowFor(const Row& probe) {
        const bool room = rows_.size() < limit_;
        // At most half the slots in use keeps the probes short; a full table never grows.
        if (room && (rows_.size() + 1) * 2 > index_.size())
            Grow();
        if (index_.empty())
            return Overflowing();
        std::size_t slot = Slot(probe);
        while (index_[slot] != 0) {
            Row& row = rows_[index_[slot] - 1];
            if (KeyOps::Same(row, probe))
                return row;
            ++collisions_;
            slot = (slot + 1) & (index_.size() - 1);
        }
        if (!room)
            return Overflowing();
        if (rows_.size() == rows_.capacity()) {
            // Rows grow by a quarter (at least MinRowGrowth), never past the limit, so reserved
            // but unused rows stay a small share.
            const std::size_t growth = std::max(MinRowGrowth, rows_.size() / 4);
            rows_.reserve(std::min(limit_, rows_.size() + growth));
        }
        rows_.push_back(KeyOps::Fresh(probe));
        index_[slot] = static_cast<std::uint32_t>(rows_.size());
        return rows_.back();
    }

    bool IsOverflow(const Row& row) const { return &row == &overflow_; }
    // Rows in the order they were made.
    const std::vector<Row>& Rows() const { return rows_; }
    Row& RowAt(std::size_t row) { return rows_[row]; }
    std::size_t Size() const { return rows_.size(); }
    std::size_t Limit() const { return limit_; }
    // The row that counts what came for keys beyond the limit; Overflowed says whether anything
    // did.
    const Row& Overflow() const { return overflow_; }
    bool Overflowed() const { return overflowed_; }
    // Heap bytes the table holds: rows and index, reserved room included.
    std::size_t MemoryBytes() const {
        return rows_.capacity() * sizeof(Row) + index_.capacity() * sizeof(std::uint32_t);
    }
    // Slots passed over, holding another key, by every RowFor so far: about one per key when the
    // hash spreads the keys, up to the rows kept per key when they collide.
    std::uint64_t Collisions() const { return collisions_; }
    // Forgets every row and gives their memory back; the limit stays.
    void Clear() {
        collisions_ = 0;
        rows_ = {};
        index_ = {};
        overflow_ = Row{};
        overflowed_ = false;
    }

  private:
    static constexpr std::size_t FirstIndexSlots = 1024;
    static constexpr std::size_t MinRowGrowth = 4096;

    Row& Overflowing() {
        overflowed_ = true;
        return overflow_;
    }

    std::size_t Slot(const Row& key) const {
        return static_cast<std::size_t>(KeyOps::Hash(key)) & (index_.size() - 1);
    }

    void Grow() {
        const std::size_t slotCount = index_.empty() ? FirstIndexSlots : index_.size() * 2;
        index_.assign(slotCount, 0);
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            std::size_t slot = Slot(rows_[row]);
            while (index_[slot] != 0)
                slot = (slot + 1) & (slotCount - 1);
            index_[slot] = static_cast<std::uint32_t>(row + 1);
        }
    }

    std::size_t limit_;
    std::vector<Row> rows_;
    std::vector<std::uint32_t> index_;  // row number + 1 per slot, 0 for a free slot
    Row overflow_{};
    bool overflowed_ = false;
    std::uint64_t collisions_ = 0;
};

}  // namespace quillon
