// Arbitrary bytes as a frame of one of the link types either IP version arrives on, through the
// link layer and the decoder of either version: no read beyond the frame, the datagram lies
// inside it, and the decoded values hold together (lengths, the next-header chain, ports,
// directions).

#include <fuzzer/FuzzedDataProvider.h>
#include <pcap/dlt.h>

#include <cstdint>
#include <vector>

#include "core/datagram/IpDatagram.h"
#include "core/datagram/LinkLayer.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

constexpr int LinkTypes[] = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_NULL, DLT_LOOP, DLT_RAW,
                             14,         101,           DLT_IPV4,       DLT_IPV6};

void CheckIpv6(const IpDatagram& d, ByteView datagram) {
    const Ipv6Header& h = d.V6;
    Require(h.ChainLength <= h.Chain.size());
    std::size_t extensionHeaders = 0;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < h.ChainLength; ++i) {
        const Ipv6ChainEntry& entry = h.Chain[i];
        Require(entry.Offset >= Ipv6FixedHeaderLength && entry.Offset < h.Length);
        Require(i == 0 || entry.Offset > previous);
        previous = entry.Offset;
        extensionHeaders += IsIpv6ExtensionHeader(entry.Type) ? 1 : 0;
        (void)NextHeaderName(entry.Type);
    }
    Require(extensionHeaders <= MaxExtensionHeaders + 1);
    Require(h.TransportOffset >= Ipv6FixedHeaderLength);
    if (h.WalkEnd == Ipv6WalkEnd::UpperLayer) {
        Require(!IsIpv6ExtensionHeader(h.Protocol));
        Require(h.TransportOffset <= h.Length || h.Length < Ipv6FixedHeaderLength);
    }
    if (h.WalkEnd == Ipv6WalkEnd::LaterFragment) {
        Require(h.Fragment && h.FragmentOffset != 0 && !d.HasPorts);
    }
    // The chain ends with the header the walk ended at, unless that starts at the end.
    if (h.WalkEnd != Ipv6WalkEnd::LaterFragment && h.TransportOffset < h.Length) {
        Require(h.ChainLength > 0 && h.Chain[h.ChainLength - 1].Type == h.Protocol &&
                h.Chain[h.ChainLength - 1].Offset == h.TransportOffset);
    }
    if (h.Jumbo) {
        Require(h.PayloadLength == 0 && h.Length > 65535 + Ipv6FixedHeaderLength);
    } else if (h.PayloadLength != 0 && Ipv6FixedHeaderLength + h.PayloadLength <= datagram.size()) {
        Require(h.Length == Ipv6FixedHeaderLength + h.PayloadLength);
    } else {
        Require(h.Length == datagram.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int linkType = input.PickValueInArray(LinkTypes);
    const std::uint8_t hostChoice = input.ConsumeIntegral<std::uint8_t>();
    // ConsumeRemainingBytes gives a vector of the exact size: the sanitizer catches any read
    // past the frame.
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    const ByteView frame(bytes.data(), bytes.size());

    const CarriedDatagram carried = IpDatagramOf(linkType, frame);
    Require(carried.Datagram.empty() == (carried.Version == 0));
    Require(carried.Version == 0 || carried.Version == 4 || carried.Version == 6);
    if (carried.Version == 0) {
        return 0;
    }
    const ByteView datagram = carried.Datagram;
    Require(datagram.begin() >= frame.begin() && datagram.end() == frame.end());
    if (carried.Version == 4) {
        // The IPv4 function knows raw IP by DLT_RAW alone.
        const ByteView v4 = Ipv4DatagramOf(linkType, frame);
        Require((v4.data() == datagram.data() && v4.size() == datagram.size()) ||
                (v4.empty() && (linkType == 14 || linkType == 101)));
    }

    const Ipv4Octets host4{198, 18, 0, 1};
    const IpDatagram d = DecodeIpDatagram(datagram, host4, Ipv6AddressSet());
    Require(d.Version == carried.Version);
    Require(d.Length > 0 && d.Length <= datagram.size());
    const ByteView own = d.Bytes(datagram);
    const ByteView section = own.Slice(d.DataStart, own.size());
    Require(section.empty() || (section.begin() >= own.begin() && section.end() == own.end()));
    Require(!d.HasPorts || d.Protocol == ProtocolTcp || d.Protocol == ProtocolUdp);
    (void)IpProtocolName(d.Version, d.Protocol);
    (void)d.Class();
    (void)IpAddressText(d.Source);
    if (d.Version == 4) {
        return 0;
    }
    CheckIpv6(d, datagram);
    Require(d.Direction == PacketDirection::Through);

    // The host's addresses taken from the datagram itself: the classes must follow them.
    const bool fromSource = hostChoice % 2 == 0;
    const Ipv6AddressSet host({fromSource ? d.Source.Bytes : d.Destination.Bytes});
    const IpDatagram classed = DecodeIpDatagram(datagram, host4, host);
    const bool same = d.Source == d.Destination;
    Require(classed.Direction == (fromSource || same ? PacketDirection::Out : PacketDirection::In));
    Require(classed.Length == d.Length && classed.Protocol == d.Protocol);
    return 0;
}
