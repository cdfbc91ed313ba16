/*
 * Reads the TCP or UDP header of an IP packet into a TransportSegment. It decodes the IP layer and
 * turns away other protocols and any fragment but the first. It checks that the transport header
 * fits in the bytes, then takes the ports, and for TCP the sequence, ACK, flags and window, plus
 * the window scale option on a SYN. The payload's end comes from the length the IP header claims,
 * narrowed by UDP's own length.
 */
#include "core/streams/TransportSegment.h"

#include "core/datagram/IpDatagram.h"

namespace quillon {

namespace {

// The window scale option's shift among the options in [from, to) of `datagram`, or -1.
std::int8_t WindowScaleOption(ByteView datagram, std::size_t from, std::size_t to) {
    // Options are walked as kind, length, data: kind 0 ends the list, and kind 1 is a single-byte
    // pad. A length below 2, or one that runs past `to`, stops the walk.
    std::size_t at = from;
    while (at < to) {
        const std::uint8_t kind = datagram.U8(at);
        if (kind == 0)
            break;
        if (kind == 1) {
            ++at;
            continue;
        }
        const std::uint8_t length = datagram.U8(at + 1);
        if (length < 2 || at + length > to)
            break;
        // The shift is capped at 14, so an option giving 20 yields 14.
        if (kind == 3 && length == 3)
            return static_cast<std::int8_t>(datagram.U8(at + 2) > 14 ? 14 : datagram.U8(at + 2));
        at += length;
    }
    return -1;
}

}  // namespace

bool ReadTransportSegment(ByteView received, TransportSegment& segment) {
    const IpDatagram datagram = DecodeIpDatagram(received, Ipv4Octets{}, Ipv6AddressSet{});
    if (datagram.Protocol != 6 && datagram.Protocol != 17)
        return false;
    if (datagram.Version == 4) {
        // A later fragment carries no transport header.
        if ((received.U16(6) & 0x1FFF) != 0)
            return false;
    } else if (datagram.V6.Fragment && datagram.V6.FragmentOffset != 0) {
        return false;
    }
    const ByteView bytes = datagram.Bytes(received);
    const std::size_t at = datagram.TransportOffset;
    // TCP's data offset is the high nibble of byte 12 in 4-byte words, so 0x50 gives 20; UDP's
    // header is always 8.
    const std::size_t headerLength =
        datagram.Protocol == 6 ? static_cast<std::size_t>(bytes.U8(at + 12) >> 4) * 4 : 8;
    if (headerLength < (datagram.Protocol == 6 ? 20u : 8u) || at + headerLength > bytes.size())
        return false;
    segment = TransportSegment{};
    segment.Protocol = datagram.Protocol;
    segment.Source = datagram.Source;
    segment.Destination = datagram.Destination;
    segment.SourcePort = bytes.U16(at);
    segment.DestPort = bytes.U16(at + 2);
    // The length the IP header gives; what arrived of it may be less.
    std::size_t claimed = datagram.Version == 4 ? datagram.V4.TotalLength : 0;
    if (datagram.Version == 6)
        claimed = datagram.V6.PayloadLength ? 40u + datagram.V6.PayloadLength : bytes.size();
    if (claimed < at + headerLength)
        claimed = bytes.size();
    if (datagram.Protocol == 17) {
        // UDP's own length, where it is sound, bounds its payload.
        const std::size_t udpLength = bytes.U16(at + 4);
        // UDP's length is used only when it covers its own header and fits within the IP length.
        if (udpLength >= 8 && at + udpLength <= claimed)
            claimed = at + udpLength;
    } else {
        // Sequence and ACK are each put together from two big-endian 16-bit reads.
        segment.Seq = static_cast<std::uint32_t>(bytes.U16(at + 4)) << 16 | bytes.U16(at + 6);
        segment.Ack = static_cast<std::uint32_t>(bytes.U16(at + 8)) << 16 | bytes.U16(at + 10);
        segment.Flags = bytes.U8(at + 13);
        segment.Window = bytes.U16(at + 14);
        if (segment.Flags & TcpSyn)
            segment.WindowScale = WindowScaleOption(bytes, at + 20, at + headerLength);
    }
    segment.PayloadLength = static_cast<std::uint32_t>(claimed - at - headerLength);
    segment.Payload = bytes.Slice(at + headerLength, claimed);
    return true;
}

}  // namespace quillon
