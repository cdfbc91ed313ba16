#include "core/stats/ConversationTable.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace quillon {

namespace {

constexpr std::size_t FirstIndexSlots = 1024;
// Rows grow by a quarter (at least this many), so reserved but unused rows stay a small share.
constexpr std::size_t MinRowGrowth = 4096;

std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Puts the lower (address, port) end first; true when that swapped the two ends.
bool Order(Conversation& row) {
    if (std::tie(row.AddressA, row.PortA) <= std::tie(row.AddressB, row.PortB))
        return false;
    std::swap(row.AddressA, row.AddressB);
    std::swap(row.PortA, row.PortB);
    std::swap(row.PacketsAtoB, row.PacketsBtoA);
    std::swap(row.BytesAtoB, row.BytesBtoA);
    return true;
}

}  // namespace

std::size_t ConversationTable::Slot(const Conversation& key) const {
    const std::uint64_t addresses = (std::uint64_t{key.AddressA} << 32) | key.AddressB;
    const std::uint64_t rest =
        (std::uint64_t{key.PortA} << 24) | (std::uint64_t{key.PortB} << 8) | key.Protocol;
    return Mix(addresses ^ Mix(rest)) & (index_.size() - 1);
}

void ConversationTable::Grow() {
    const std::size_t slots = index_.empty() ? FirstIndexSlots : index_.size() * 2;
    index_.assign(slots, 0);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        std::size_t slot = Slot(rows_[row]);
        while (index_[slot] != 0)
            slot = (slot + 1) & (slots - 1);
        index_[slot] = static_cast<std::uint32_t>(row + 1);
    }
}

Conversation& ConversationTable::RowFor(const Conversation& probe) {
    // At most half the slots in use keeps the probes short.
    if ((rows_.size() + 1) * 2 > index_.size())
        Grow();
    std::size_t slot = Slot(probe);
    while (index_[slot] != 0) {
        Conversation& row = rows_[index_[slot] - 1];
        if (row.SameKey(probe))
            return row;
        slot = (slot + 1) & (index_.size() - 1);
    }
    if (rows_.size() == rows_.capacity())
        rows_.reserve(rows_.size() + std::max(MinRowGrowth, rows_.size() / 4));
    Conversation fresh;
    fresh.AddressA = probe.AddressA;
    fresh.AddressB = probe.AddressB;
    fresh.PortA = probe.PortA;
    fresh.PortB = probe.PortB;
    fresh.Protocol = probe.Protocol;
    fresh.FirstUs = probe.FirstUs;
    fresh.LastUs = probe.LastUs;
    rows_.push_back(fresh);
    index_[slot] = static_cast<std::uint32_t>(rows_.size());
    return rows_.back();
}

void ConversationTable::Add(const StatsPacket& packet) {
    const bool ports = splitPorts_ && packet.Protocol != 1;
    const std::uint16_t sourcePort = ports ? packet.SourcePort : 0;
    const std::uint16_t destPort = ports ? packet.DestPort : 0;
    // Packets come in runs of one conversation (a transfer, a flood): the last row is tried
    // first, without hashing.
    if (last_ < rows_.size()) {
        Conversation& row = rows_[last_];
        if (row.Protocol == packet.Protocol) {
            const bool forward = row.AddressA == packet.Source && row.PortA == sourcePort &&
                                 row.AddressB == packet.Destination && row.PortB == destPort;
            const bool backward = row.AddressA == packet.Destination && row.PortA == destPort &&
                                  row.AddressB == packet.Source && row.PortB == sourcePort;
            if (forward || backward) {
                // Both hold for an end talking to itself; it counts from A to B, as Order puts it.
                if (forward) {
                    row.PacketsAtoB += packet.Packets;
                    row.BytesAtoB += packet.Bytes;
                } else {
                    row.PacketsBtoA += packet.Packets;
                    row.BytesBtoA += packet.Bytes;
                }
                row.FirstUs = std::min(row.FirstUs, packet.TimeUs);
                row.LastUs = std::max(row.LastUs, packet.TimeUs);
                return;
            }
        }
    }
    Conversation one;
    one.AddressA = packet.Source;
    one.AddressB = packet.Destination;
    one.PortA = sourcePort;
    one.PortB = destPort;
    one.Protocol = packet.Protocol;
    one.PacketsAtoB = packet.Packets;
    one.BytesAtoB = packet.Bytes;
    one.FirstUs = packet.TimeUs;
    one.LastUs = packet.TimeUs;
    Merge(one);
}

void ConversationTable::Merge(const Conversation& row) {
    Conversation key = row;
    if (!splitPorts_) {
        key.PortA = 0;
        key.PortB = 0;
    }
    Order(key);
    Conversation& target = RowFor(key);
    last_ = static_cast<std::size_t>(&target - rows_.data());
    target.PacketsAtoB += key.PacketsAtoB;
    target.PacketsBtoA += key.PacketsBtoA;
    target.BytesAtoB += key.BytesAtoB;
    target.BytesBtoA += key.BytesBtoA;
    target.FirstUs = std::min(target.FirstUs, key.FirstUs);
    target.LastUs = std::max(target.LastUs, key.LastUs);
}

std::size_t ConversationTable::MemoryBytes() const {
    return rows_.capacity() * sizeof(Conversation) + index_.capacity() * sizeof(std::uint32_t);
}

void ConversationTable::Clear() {
    rows_ = {};
    index_ = {};
    last_ = 0;
}

std::vector<Conversation> MergePorts(const std::vector<Conversation>& rows) {
    ConversationTable merged(false);
    for (const Conversation& row : rows)
        merged.Merge(row);
    return merged.Rows();
}

}  // namespace quillon
