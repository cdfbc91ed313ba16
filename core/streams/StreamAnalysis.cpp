/*
 * Numbers streams and judges TCP health in a single pass. StreamAnalyser::Add records each
 * packet's stream in a vector indexed from the first packet and feeds TCP segments to TcpHealth,
 * keeping only packets that earn notes. Result copies that out with the connections and the UDP
 * count. AnalyseStreams drives an analyser over a reader; FindStreamOfPacket and FindStreamOfEnds
 * renumber from the start, since a stream's number depends on every earlier packet.
 */
#include "core/streams/StreamAnalysis.h"

namespace quillon {

void StreamAnalyser::Add(std::uint64_t packet, ByteView datagram, std::int64_t timeUs) {
    last_ = packet;
    StreamAnalysis& analysis = analysis_;
    if (analysis.StreamOf.empty())
        analysis.FirstPacket = packet;
    // Packets before the first, or more than 2^32 past it, are neither recorded nor numbered,
    // which bounds the vector.
    if (packet < analysis.FirstPacket || packet - analysis.FirstPacket > (1ull << 32))
        return;
    const std::size_t slot = static_cast<std::size_t>(packet - analysis.FirstPacket);
    // Skipped packet numbers stay -1.
    if (slot >= analysis.StreamOf.size())
        analysis.StreamOf.resize(slot + 1, -1);
    TransportSegment segment;
    if (!ReadTransportSegment(datagram, segment))
        return;
    const StreamPlace place = numbering_.Place(segment);
    const StreamKind kind = segment.Protocol == 6 ? StreamKind::Tcp : StreamKind::Udp;
    // TCP stream 3 is stored as 6, UDP stream 3 as 7; StreamOfPacket undoes this.
    analysis.StreamOf[slot] = place.Number * 2 + (kind == StreamKind::Udp ? 1 : 0);
    if (kind != StreamKind::Tcp)
        return;
    const TcpPacketNotes notes = health_.Add(packet, timeUs, segment, place);
    if (notes.Notes != 0)
        analysis.Notes.emplace(packet, notes);
}

StreamAnalysis StreamAnalyser::Result() const {
    // A copy, so the analyser can keep taking packets.
    StreamAnalysis result = analysis_;
    result.Connections = health_.Connections();
    result.UdpStreams = numbering_.Count(StreamKind::Udp);
    return result;
}

const TcpPacketNotes* StreamAnalyser::NotesOf(std::uint64_t packet) const {
    const auto found = analysis_.Notes.find(packet);
    return found == analysis_.Notes.end() ? nullptr : &found->second;
}

bool FindStreamOfPacket(const DatagramReader& next, std::uint64_t packet, StreamKind& kind,
                        std::int64_t& number) {
    StreamNumbering numbering;
    std::uint64_t at = 0;
    ByteView datagram;
    std::int64_t timeUs = 0;
    // Reading stops at the first packet numbered past `packet`, so an absent number gives false
    // without reading to the end.
    while (next(at, datagram, timeUs) && at <= packet) {
        TransportSegment segment;
        if (!ReadTransportSegment(datagram, segment))
            continue;
        const StreamPlace place = numbering.Place(segment);
        if (at == packet) {
            kind = segment.Protocol == 6 ? StreamKind::Tcp : StreamKind::Udp;
            number = place.Number;
            return true;
        }
    }
    return false;
}

bool FindStreamOfEnds(const DatagramReader& next, StreamKind kind, const StreamEnd& a,
                      const StreamEnd& b, std::int64_t& number) {
    const std::uint8_t protocol = kind == StreamKind::Tcp ? 6 : 17;
    // A table that does not split by ports gives 0 for both: any ports between the two hosts.
    const bool anyPorts = a.Port == 0 && b.Port == 0;
    const auto isEnd = [anyPorts](const StreamEnd& end, const IpAddress& address,
                                  std::uint16_t port) {
        return end.Address == address && (anyPorts || end.Port == port);
    };
    StreamNumbering numbering;
    std::uint64_t at = 0;
    ByteView datagram;
    std::int64_t timeUs = 0;
    while (next(at, datagram, timeUs)) {
        TransportSegment segment;
        if (!ReadTransportSegment(datagram, segment))
            continue;
        // Place runs before the protocol test, so every segment is numbered, as in a full pass.
        const StreamPlace place = numbering.Place(segment);
        if (segment.Protocol != protocol)
            continue;
        // Either direction matches; the stream returned is that of the first matching packet.
        if ((isEnd(a, segment.Source, segment.SourcePort) &&
             isEnd(b, segment.Destination, segment.DestPort)) ||
            (isEnd(b, segment.Source, segment.SourcePort) &&
             isEnd(a, segment.Destination, segment.DestPort))) {
            number = place.Number;
            return true;
        }
    }
    return false;
}

StreamAnalysis AnalyseStreams(const DatagramReader& next, const std::atomic<bool>* cancel) {
    StreamAnalyser analyser;
    std::uint64_t packet = 0;
    ByteView datagram;
    std::int64_t timeUs = 0;
    std::uint64_t seen = 0;
    while (next(packet, datagram, timeUs)) {
        // On cancel the result is empty, not partial.
        if (cancel && (++seen & 1023) == 0 && cancel->load(std::memory_order_relaxed)) {
            StreamAnalysis cancelled;
            cancelled.Cancelled = true;
            return cancelled;
        }
        analyser.Add(packet, datagram, timeUs);
    }
    return analyser.Result();
}

bool StreamAnalysis::StreamOfPacket(std::uint64_t packet, StreamKind& kind,
                                    std::int64_t& number) const {
    if (packet < FirstPacket || packet - FirstPacket >= StreamOf.size())
        return false;
    const std::int64_t value = StreamOf[static_cast<std::size_t>(packet - FirstPacket)];
    if (value < 0)
        return false;
    // The low bit tells the kind and the rest is the number.
    kind = (value & 1) ? StreamKind::Udp : StreamKind::Tcp;
    number = value / 2;
    return true;
}

}  // namespace quillon
