#include "core/stats/ListedConversations.h"

#include <algorithm>
#include <array>

#include "core/stats/ConversationColumns.h"
#include "core/store/PacketStore.h"
#include "core/view/ViewFilter.h"

namespace quillon {

const ConversationTable& ListedConversations::Update(const PacketStore& store,
                                                     const FilterSettings& view, bool splitPorts,
                                                     std::uint64_t generation, std::size_t limit) {
    const std::int32_t count = store.PacketCount();
    if (!started_ || generation != generation_ || view != view_ ||
        splitPorts != table_.SplitPorts() || limit != table_.Limit() || count < walked_) {
        table_ = ConversationTable(splitPorts, limit);
        view_ = view;
        generation_ = generation;
        walked_ = 0;
        zoneOffsetUs_ = LocalZoneOffsetUs();
        started_ = true;
    }
    // Packets that left memory (a capture keeping the newest) before the walk came to them are
    // passed over; the totals and the chart still count them.
    for (std::int32_t number = std::max(walked_ + 1, store.FirstPacket()); number <= count;
         ++number) {
        TPacketRecord record = store.Record(number);
        if (record.Length == 0 || !IsListed(record, view_))
            continue;
        IpAddress source;
        IpAddress destination;
        if (IsIpv6Record(record)) {
            // An IPv6 record keeps no address texts: they are read from its bytes.
            std::array<std::uint8_t, 40> head{};
            std::size_t got = 0;
            if (!store.ReadPacketHead(number, record, head, got) || got < head.size())
                continue;
            source = IpAddress::V6(head.data() + 8);
            destination = IpAddress::V6(head.data() + 24);
        } else {
            source = Ipv4AddressOfText(record.SourceIp.str());
            destination = Ipv4AddressOfText(record.DestIp.str());
        }
        StatsPacket packet;
        // The record's own stamp, as the statistics of the capture count it; a record without
        // one (none is made so) goes by its local time.
        packet.TimeUs =
            record.TimestampUs != 0 ? record.TimestampUs : RecordTimeUs(record.Time, zoneOffsetUs_);
        packet.Source = source;
        packet.Destination = destination;
        packet.Bytes = static_cast<std::uint64_t>(std::max(record.Length, 0));
        packet.Protocol = record.Protocol;
        packet.Direction = static_cast<std::uint8_t>(record.Direction);
        // ICMP records hold -1; the table drops ICMP ports anyway.
        packet.SourcePort = static_cast<std::uint16_t>(record.SourcePort);
        packet.DestPort = static_cast<std::uint16_t>(record.DestPort);
        table_.Add(packet);
    }
    walked_ = count;
    return table_;
}

}  // namespace quillon
