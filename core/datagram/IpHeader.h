#pragma once
// The IPv4 decoder: the few header values the capture engine works with, read from the bytes
// that arrived and never beyond them.

#include <cstdint>
#include <string>

#include "core/util/AddressString.h"
#include "core/util/ByteView.h"
#include "core/util/Ipv4Octets.h"

namespace quillon {

inline constexpr std::uint8_t ProtocolIcmp = 1;
inline constexpr std::uint8_t ProtocolTcp = 6;
inline constexpr std::uint8_t ProtocolUdp = 17;

// Direction class of a datagram relative to the host's own address; the codes are stored in
// records and options.
enum class PacketDirection : std::int32_t { In = 0, Out = 1, Through = 2 };

struct IpHeader {
    std::uint8_t Version = 0;       // upper four bits of byte 0
    std::uint8_t HeaderLength = 0;  // lower four bits of byte 0, times 4
    std::uint16_t TotalLength = 0;  // bytes 2 and 3, as the header says
    std::uint8_t Protocol = 0;      // byte 9
    Ipv4Octets Source{};            // bytes 12 to 15
    Ipv4Octets Destination{};       // bytes 16 to 19
    PacketDirection Direction = PacketDirection::Through;
    // The datagram's length for every later step: TotalLength when it lies between 1 and the bytes
    // received, otherwise the bytes received (0 from segmentation offload, or a header that claims
    // more than arrived).
    std::uint32_t Length = 0;
};

// Decodes the header of `datagram` (received bytes, IPv4 header first) and classes it against
// `hostAddress`: Out when the source is the host, else In when the destination is, else Through.
// Fields beyond the bytes received read as 0.
IpHeader DecodeIpHeader(ByteView datagram, const Ipv4Octets& hostAddress);

struct PortPair {
    std::uint16_t SourcePort = 0;
    std::uint16_t DestPort = 0;
};

// The two ports at the start of the transport header (byte `headerLength`); bytes beyond the
// datagram read as 0.
PortPair DecodePorts(ByteView datagram, std::uint8_t headerLength);

// Four octets as "%u.%u.%u.%u", no leading zeros.
AddressString AddressText(const Ipv4Octets& octets);

// First byte of the data section by protocol: IP header length + 4 for ICMP, + 8 for UDP, + the TCP
// header length (data offset field) for TCP, 0 for any other protocol. Reads only bytes inside
// `datagram`; the result may lie at or beyond its end (empty data section).
std::size_t DataStartOffset(ByteView datagram, std::uint8_t protocol);

// The datagram's own bytes: the first `header.Length` bytes of what arrived.
inline ByteView DatagramBytes(ByteView received, const IpHeader& header) {
    return received.First(header.Length);
}

// The longest IPv4 datagram. Offloaded segments on loopback and virtual interfaces, and frames of
// files and streams, may be longer; they are kept cut to it and counted.
inline constexpr std::size_t MaxDatagramBytes = 65535;

// The longest IPv6 datagram without a Jumbo Payload: the fixed header and 65,535 bytes of payload.
inline constexpr std::size_t MaxIpv6DatagramBytes = 40 + 65535;

// The first `most` bytes of `datagram` (captured bytes from its IP header on), which was
// `wireBytes` long on the link; sets `cut` when it was longer than that there or here.
ByteView KeptDatagram(ByteView datagram, std::size_t wireBytes, bool& cut,
                      std::size_t most = MaxDatagramBytes);

// "ICMP", "TCP", "UDP" or "???".
const char* ProtocolName(std::uint8_t protocol);

}  // namespace quillon
