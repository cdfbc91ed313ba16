/*
 * Keeps live flows in a slot vector with an open-addressed hash index and two intrusive lists,
 * open and closing, each running from the longest idle to the newest. Add finds or starts the
 * datagram's flow, ending it first when a timeout or a reused port applies, then updates the
 * counts and relinks the flow. Expire and EndAll end flows from the oldest ends. An ended flow
 * goes to the sink, and its slot joins a free chain linked through Newer.
 */
#include "core/flows/FlowCache.h"

#include <algorithm>

#include "core/datagram/IpHeader.h"
#include "core/datagram/Ipv6Header.h"

namespace quillon {

namespace {

constexpr std::uint8_t TcpFin = 0x01;
constexpr std::uint8_t TcpSyn = 0x02;
constexpr std::uint8_t TcpRst = 0x04;
constexpr std::size_t FirstIndexSlots = 1024;

bool IsIcmp(const IpDatagram& datagram) {
    return datagram.Version == 6 ? datagram.Protocol == ProtocolIcmpv6
                                 : datagram.Protocol == ProtocolIcmp;
}

// The datagram's length as its header gives it, so a capture cut short by a snap length still
// counts the bytes that passed; what arrived where the header says nothing (offload's 0).
std::uint64_t DatagramBytes(const IpDatagram& datagram) {
    // For IPv6 the length is the payload length plus the fixed header: a payload length of 1,460
    // gives 1,500. A zero payload length falls back to the bytes present.
    if (datagram.Version == 6) {
        if (datagram.V6.PayloadLength != 0)
            return Ipv6FixedHeaderLength + datagram.V6.PayloadLength;
        return datagram.Length;
    }
    return datagram.V4.TotalLength != 0 ? datagram.V4.TotalLength : datagram.Length;
}

}  // namespace

FlowKey FlowKeyOf(const IpDatagram& datagram, ByteView bytes) {
    FlowKey key;
    key.Source = datagram.Source;
    key.Destination = datagram.Destination;
    key.Protocol = datagram.Protocol;
    if (datagram.HasPorts) {
        key.SourcePort = datagram.Ports.SourcePort;
        key.DestPort = datagram.Ports.DestPort;
    } else if (IsIcmp(datagram)) {
        // For ICMP the first two transport bytes, type and code, take the place of ports, so
        // different ICMP types between one pair of hosts are separate flows.
        key.IcmpTypeCode = bytes.U16(datagram.TransportOffset);
    }
    return key;
}

FlowCache::FlowCache(FlowCacheLimits limits, FlowSink& sink) : limits_(limits), sink_(sink) {
    // The limit is held between 1 and None - 1, so slot numbers and the index's slot + 1 values
    // stay below None.
    limits_.MaxFlows = std::clamp<std::size_t>(limits_.MaxFlows, 1, None - 1);
    // Reserved, not touched: the pages are taken as flows fill them.
    entries_.reserve(limits_.MaxFlows);
    // The size is a power of two, so the mask 1,023 maps a hash to its home slot. 0 marks an empty
    // slot, which is why slots are stored plus one.
    index_.assign(FirstIndexSlots, 0);
    indexMask_ = FirstIndexSlots - 1;
}

std::uint32_t FlowCache::Find(const FlowKey& key, std::uint64_t hash) const {
    // This is linear probing from the home slot, and an empty slot ends the search. Insert grows
    // the index before it is half full, so an empty slot is always found.
    for (std::size_t i = hash & indexMask_;; i = (i + 1) & indexMask_) {
        const std::uint32_t slot = index_[i];
        if (slot == 0)
            return None;
        const Entry& entry = entries_[slot - 1];
        if (entry.Hash == hash && entry.Flow.Key == key)
            return slot - 1;
    }
}

void FlowCache::IndexInsert(std::uint32_t at) {
    std::size_t i = entries_[at].Hash & indexMask_;
    while (index_[i] != 0)
        i = (i + 1) & indexMask_;
    index_[i] = at + 1;
}

void FlowCache::IndexErase(std::uint32_t at) {
    std::size_t i = entries_[at].Hash & indexMask_;
    while (index_[i] != at + 1)
        i = (i + 1) & indexMask_;
    // Backward shift: later entries of the run move up, so no search stops early at the hole.
    for (std::size_t j = (i + 1) & indexMask_; index_[j] != 0; j = (j + 1) & indexMask_) {
        const std::size_t home = entries_[index_[j] - 1].Hash & indexMask_;
        // The entry at j may fill the hole at i only if its home does not lie cyclically in
        // i+1..j. For example, with the hole at 2, an entry at 4 whose home is 1 moves up, but one
        // whose home is 3 stays.
        const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            index_[i] = index_[j];
            i = j;
        }
    }
    index_[i] = 0;
}

void FlowCache::GrowIndex() {
    std::vector<std::uint32_t> old;
    old.swap(index_);
    // Doubling keeps the size a power of two. Every live slot is inserted again because home slots
    // change with the new mask.
    index_.assign(old.size() * 2, 0);
    indexMask_ = index_.size() - 1;
    for (const std::uint32_t slot : old) {
        if (slot != 0)
            IndexInsert(slot - 1);
    }
}

void FlowCache::Unlink(std::uint32_t at) {
    Entry& entry = entries_[at];
    List& list = ListOf(entry);
    (entry.Older != None ? entries_[entry.Older].Newer : list.Oldest) = entry.Newer;
    (entry.Newer != None ? entries_[entry.Newer].Older : list.Newest) = entry.Older;
    entry.Older = entry.Newer = None;
}

void FlowCache::LinkNewest(std::uint32_t at) {
    Entry& entry = entries_[at];
    List& list = ListOf(entry);
    entry.Older = list.Newest;
    entry.Newer = None;
    (list.Newest != None ? entries_[list.Newest].Newer : list.Oldest) = at;
    list.Newest = at;
}

std::uint32_t FlowCache::Insert(const FlowKey& key, std::uint64_t hash, std::int64_t timeUs) {
    if (counters_.Current >= limits_.MaxFlows) {
        // Full: the flow idle longest makes room, a closing one first.
        const std::uint32_t victim = closing_.Oldest != None ? closing_.Oldest : open_.Oldest;
        ++counters_.ForcedOut;
        End(victim, FlowEndReason::LackOfResources);
    }
    if ((counters_.Current + 1) * 2 > index_.size())
        GrowIndex();
    std::uint32_t at;
    if (free_ != None) {
        at = free_;
        free_ = entries_[at].Newer;
        entries_[at] = Entry();
    } else {
        at = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back();
    }
    Entry& entry = entries_[at];
    entry.Hash = hash;
    entry.Flow.Key = key;
    entry.Flow.FirstUs = entry.Flow.LastUs = timeUs;
    IndexInsert(at);
    LinkNewest(at);
    ++counters_.Current;
    ++counters_.Flows;
    counters_.Peak = std::max(counters_.Peak, counters_.Current);
    return at;
}

void FlowCache::End(std::uint32_t at, FlowEndReason reason) {
    Entry& entry = entries_[at];
    // Clearing last_ keeps Add's shortcut from matching a freed slot.
    if (at == last_)
        last_ = None;
    entry.Flow.Reason = reason;
    sink_.TakeFlow(entry.Flow);
    ++counters_.Ended;
    IndexErase(at);
    Unlink(at);
    entry.Flow.Program.clear();
    entry.Newer = free_;
    free_ = at;
    --counters_.Current;
}

bool FlowCache::Add(const IpDatagram& datagram, ByteView bytes, std::int64_t timeUs) {
    const FlowKey key = FlowKeyOf(datagram, bytes);
    std::uint8_t flags = 0;
    if (key.Protocol == ProtocolTcp)
        flags = bytes.U8(static_cast<std::size_t>(datagram.TransportOffset) + 13);
    ++counters_.Packets;
    // Packets come in runs of one flow: the last flow is tried before the key is hashed.
    std::uint64_t hash;
    std::uint32_t at;
    if (last_ != None && entries_[last_].Flow.Key == key) {
        at = last_;
        hash = entries_[at].Hash;
    } else {
        hash = FlowKeyHash(key);
        at = Find(key, hash);
    }
    if (at != None) {
        const FlowRecord& flow = entries_[at].Flow;
        // Also checked here, not only by Expire: a file's packets come faster than its time.
        if (timeUs - flow.LastUs >= (entries_[at].Closing ? limits_.ClosingUs : limits_.IdleUs)) {
            End(at, entries_[at].Closing ? FlowEndReason::EndOfFlow : FlowEndReason::IdleTimeout);
            at = None;
        } else if (timeUs - flow.FirstUs >= limits_.ActiveUs) {
            End(at, FlowEndReason::ActiveTimeout);
            at = None;
        } else if (entries_[at].Closing && (flags & TcpSyn) != 0) {
            // The ports taken again by a new connection: the old one is over.
            End(at, FlowEndReason::EndOfFlow);
            at = None;
        }
    }
    const bool began = at == None;
    if (began)
        at = Insert(key, hash, timeUs);
    Entry& entry = entries_[at];
    FlowRecord& flow = entry.Flow;
    ++flow.Packets;
    flow.Bytes += DatagramBytes(datagram);
    flow.LastUs = std::max(flow.LastUs, timeUs);
    flow.TcpFlags |= flags;
    // A flow already newest on the open list, with no FIN or RST, stays put. Closing is set
    // between Unlink and LinkNewest, so the flow joins the list ListOf gives for its new state.
    if (at != open_.Newest || (flags & (TcpFin | TcpRst)) != 0) {
        Unlink(at);
        if ((flags & (TcpFin | TcpRst)) != 0)
            entry.Closing = true;
        LinkNewest(at);
    }
    last_ = at;
    return began;
}

void FlowCache::Expire(std::int64_t nowUs) {
    // Each list is walked from its oldest end and stops at the first flow still inside its
    // timeout.
    while (closing_.Oldest != None &&
           nowUs - entries_[closing_.Oldest].Flow.LastUs >= limits_.ClosingUs) {
        End(closing_.Oldest, FlowEndReason::EndOfFlow);
    }
    while (open_.Oldest != None && nowUs - entries_[open_.Oldest].Flow.LastUs >= limits_.IdleUs) {
        End(open_.Oldest, FlowEndReason::IdleTimeout);
    }
}

void FlowCache::EndAll(FlowEndReason reason) {
    // Oldest first, so records leave in the order their flows went quiet.
    while (closing_.Oldest != None)
        End(closing_.Oldest, FlowEndReason::EndOfFlow);
    // Open flows end with the caller's reason, while closing flows always report EndOfFlow.
    while (open_.Oldest != None)
        End(open_.Oldest, reason);
}

}  // namespace quillon
