#include "core/stats/ConversationTable.h"

#include "core/util/SipHash.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace quillon {

namespace {

void AddCounts(Conversation& target, const Conversation& from) {
    // A row with nothing counted yet (new, or the row of other conversations before its first
    // packet) takes the times of what it gets first.
    if (target.PacketsAtoB == 0 && target.PacketsBtoA == 0) {
        target.FirstUs = from.FirstUs;
        target.LastUs = from.LastUs;
    } else {
        target.FirstUs = std::min(target.FirstUs, from.FirstUs);
        target.LastUs = std::max(target.LastUs, from.LastUs);
    }
    target.PacketsAtoB += from.PacketsAtoB;
    target.PacketsBtoA += from.PacketsBtoA;
    target.BytesAtoB += from.BytesAtoB;
    target.BytesBtoA += from.BytesBtoA;
}

}  // namespace

std::uint64_t ConversationKeyOps::Hash(const Conversation& key) {
    // Any sender picks addresses and ports: keyed per run, so none can pick keys that collide.
    std::uint8_t bytes[2 * 16 + 6];
    const std::size_t size = key.AddressA.Size();
    std::memcpy(bytes, key.AddressA.Bytes.data(), size);
    std::memcpy(bytes + size, key.AddressB.Bytes.data(), size);
    std::uint8_t* rest = bytes + 2 * size;
    rest[0] = static_cast<std::uint8_t>(key.PortA >> 8);
    rest[1] = static_cast<std::uint8_t>(key.PortA);
    rest[2] = static_cast<std::uint8_t>(key.PortB >> 8);
    rest[3] = static_cast<std::uint8_t>(key.PortB);
    rest[4] = key.Protocol;
    rest[5] = key.AddressA.Version;
    return SipHash13(RunHashKey(), bytes, 2 * size + 6);
}

Conversation ConversationKeyOps::Fresh(const Conversation& probe) {
    Conversation fresh;
    fresh.AddressA = probe.AddressA;
    fresh.AddressB = probe.AddressB;
    fresh.PortA = probe.PortA;
    fresh.PortB = probe.PortB;
    fresh.Protocol = probe.Protocol;
    return fresh;
}

bool OrderEnds(Conversation& row) {
    if (std::tie(row.AddressA, row.PortA) <= std::tie(row.AddressB, row.PortB))
        return false;
    std::swap(row.AddressA, row.AddressB);
    std::swap(row.PortA, row.PortB);
    std::swap(row.PacketsAtoB, row.PacketsBtoA);
    std::swap(row.BytesAtoB, row.BytesBtoA);
    return true;
}

void ConversationTable::Add(const StatsPacket& packet) {
    const bool ports = splitPorts_ && packet.Protocol != 1 && packet.Protocol != 58;
    const std::uint16_t sourcePort = ports ? packet.SourcePort : 0;
    const std::uint16_t destPort = ports ? packet.DestPort : 0;
    // Packets come in runs of one conversation (a transfer, a flood): the last row is tried
    // first, without hashing.
    if (last_ != NoRow && rows_.RowAt(last_).Protocol == packet.Protocol) {
        Conversation& row = rows_.RowAt(last_);
        const bool forward = row.AddressA == packet.Source && row.PortA == sourcePort &&
                             row.AddressB == packet.Destination && row.PortB == destPort;
        const bool backward = row.AddressA == packet.Destination && row.PortA == destPort &&
                              row.AddressB == packet.Source && row.PortB == sourcePort;
        if (forward || backward) {
            // Both hold for an end talking to itself; it counts from A to B, as OrderEnds puts it.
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
    OrderEnds(key);
    Conversation& target = rows_.RowFor(key);
    // The row of other conversations has no key to match the next packet against.
    last_ = rows_.IsOverflow(target) ? NoRow : static_cast<std::size_t>(&target - Rows().data());
    AddCounts(target, key);
}

void ConversationTable::Clear() {
    rows_.Clear();
    last_ = NoRow;
}

void MergePorts(std::vector<Conversation>& rows) {
    for (Conversation& row : rows) {
        row.PortA = 0;
        row.PortB = 0;
        OrderEnds(row);
    }
    // Every port is 0 now: rows of one key are neighbours once sorted by addresses and protocol.
    // That is also the order ConversationLess gives them by end A, so a view sorted by it finds
    // them sorted already.
    std::sort(rows.begin(), rows.end(), [](const Conversation& a, const Conversation& b) {
        if (a.AddressA != b.AddressA)
            return a.AddressA < b.AddressA;
        if (a.AddressB != b.AddressB)
            return a.AddressB < b.AddressB;
        return a.Protocol < b.Protocol;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (kept > 0 && rows[kept - 1].SameKey(rows[i])) {
            AddCounts(rows[kept - 1], rows[i]);
        } else {
            rows[kept++] = rows[i];
        }
    }
    rows.resize(kept);
}

}  // namespace quillon
