#include "core/streams/StreamAnalysis.h"

namespace quillon {

StreamAnalysis AnalyseStreams(const DatagramReader& next, const std::atomic<bool>* cancel) {
    StreamAnalysis analysis;
    StreamNumbering numbering;
    TcpHealth health;
    std::uint64_t packet = 0;
    ByteView datagram;
    std::int64_t timeUs = 0;
    std::uint64_t seen = 0;
    while (next(packet, datagram, timeUs)) {
        if (cancel && (++seen & 1023) == 0 && cancel->load(std::memory_order_relaxed)) {
            analysis.Cancelled = true;
            break;
        }
        if (analysis.StreamOf.empty())
            analysis.FirstPacket = packet;
        if (packet < analysis.FirstPacket || packet - analysis.FirstPacket > (1ull << 32))
            continue;
        const std::size_t slot = static_cast<std::size_t>(packet - analysis.FirstPacket);
        if (slot >= analysis.StreamOf.size())
            analysis.StreamOf.resize(slot + 1, -1);
        TransportSegment segment;
        if (!ReadTransportSegment(datagram, segment))
            continue;
        const StreamPlace place = numbering.Place(segment);
        const StreamKind kind = segment.Protocol == 6 ? StreamKind::Tcp : StreamKind::Udp;
        analysis.StreamOf[slot] = place.Number * 2 + (kind == StreamKind::Udp ? 1 : 0);
        if (kind != StreamKind::Tcp)
            continue;
        const TcpPacketNotes notes = health.Add(packet, timeUs, segment, place);
        if (notes.Notes != 0)
            analysis.Notes.emplace(packet, notes);
    }
    analysis.Connections = health.Connections();
    analysis.UdpStreams = numbering.Count(StreamKind::Udp);
    return analysis;
}

bool StreamAnalysis::StreamOfPacket(std::uint64_t packet, StreamKind& kind,
                                    std::int64_t& number) const {
    if (packet < FirstPacket || packet - FirstPacket >= StreamOf.size())
        return false;
    const std::int64_t value = StreamOf[static_cast<std::size_t>(packet - FirstPacket)];
    if (value < 0)
        return false;
    kind = (value & 1) ? StreamKind::Udp : StreamKind::Tcp;
    number = value / 2;
    return true;
}

}  // namespace quillon
