#pragma once
// The IPv6 decoder: the fixed header, then the chain of extension headers to the upper-layer
// protocol, read from the bytes that arrived and never beyond them.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/datagram/IpHeader.h"
#include "core/datagram/Ipv6AddressSet.h"
#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

inline constexpr std::uint8_t ProtocolIcmpv6 = 58;

// Next header values the walk knows.
inline constexpr std::uint8_t NextHeaderHopByHop = 0;
inline constexpr std::uint8_t NextHeaderRouting = 43;
inline constexpr std::uint8_t NextHeaderFragment = 44;
inline constexpr std::uint8_t NextHeaderEsp = 50;
inline constexpr std::uint8_t NextHeaderAuthentication = 51;
inline constexpr std::uint8_t NextHeaderNone = 59;
inline constexpr std::uint8_t NextHeaderDestinationOptions = 60;
inline constexpr std::uint8_t NextHeaderMobility = 135;
inline constexpr std::uint8_t NextHeaderHip = 139;
inline constexpr std::uint8_t NextHeaderShim6 = 140;

inline constexpr std::size_t Ipv6FixedHeaderLength = 40;
// Extension headers the walk passes before it gives up on a datagram.
inline constexpr std::size_t MaxExtensionHeaders = 16;

// How the walk along the next-header chain ended.
enum class Ipv6WalkEnd : std::uint8_t {
    UpperLayer,      // at a header that is no extension header: TCP, UDP, ICMPv6 or any other
    NoNextHeader,    // next header 59: nothing follows
    Encrypted,       // ESP: what follows cannot be read
    LaterFragment,   // a fragment other than the first: its bytes continue an upper layer
    Cut,             // an extension header runs past the datagram's end
    TooManyHeaders,  // more than MaxExtensionHeaders extension headers
};

// One header of the chain: its type (the next header value that named it) and where it starts.
struct Ipv6ChainEntry {
    std::uint8_t Type;
    std::uint16_t Offset;
};

struct Ipv6Header {
    std::uint8_t Version = 0;         // upper four bits of byte 0
    std::uint8_t TrafficClass = 0;    // the next eight bits
    std::uint32_t FlowLabel = 0;      // the low 20 bits of bytes 0 to 3
    std::uint16_t PayloadLength = 0;  // bytes 4 and 5, as the header says
    std::uint8_t NextHeader = 0;      // byte 6
    std::uint8_t HopLimit = 0;        // byte 7
    IpAddress Source;                 // bytes 8 to 23
    IpAddress Destination;            // bytes 24 to 39
    PacketDirection Direction = PacketDirection::Through;
    // The datagram's length for every later step: 40 + PayloadLength when PayloadLength is not 0
    // and that lies within the bytes received; for PayloadLength 0 the Jumbo Payload option's
    // length when it is consistent (Jumbo); otherwise the bytes received.
    std::uint32_t Length = 0;
    bool Jumbo = false;

    // Where the walk ended: the upper-layer protocol and the offset of its header. When the
    // walk ended early (Cut, TooManyHeaders), Protocol is the extension header it stopped at.
    // For a later fragment, the fragment header's next header and the first byte after it.
    std::uint8_t Protocol = 0;
    std::uint32_t TransportOffset = 0;
    Ipv6WalkEnd WalkEnd = Ipv6WalkEnd::UpperLayer;

    bool Fragment = false;             // a fragment header was passed
    std::uint16_t FragmentOffset = 0;  // its offset in 8-byte units
    bool MoreFragments = false;

    // Every header after the fixed one that starts within the datagram, in order, the last one
    // included (the upper layer, or the header the walk stopped at): the first ChainLength
    // entries. The rest are left unset, as setting them would cost every datagram.
    std::uint8_t ChainLength = 0;
    std::array<Ipv6ChainEntry, MaxExtensionHeaders + 1> Chain;
};

// True for the next header values the walk passes by their length: hop-by-hop, routing,
// fragment, destination options, authentication, mobility, HIP and shim6.
bool IsIpv6ExtensionHeader(std::uint8_t nextHeader);

// Decodes the IPv6 datagram `datagram` (received bytes, fixed header first) and classes it
// against `hostAddresses`: Out when the source is one of them, else In when the destination is,
// else Through. Fields beyond the bytes received read as 0; the walk never leaves the first
// Length bytes and stops after MaxExtensionHeaders extension headers.
Ipv6Header DecodeIpv6Header(ByteView datagram, const Ipv6AddressSet& hostAddresses);

// DecodeIpv6Header into `header`, which must be freshly made (Ipv6Header{}): for a caller that
// keeps the header inside a value of its own and would otherwise copy it.
void DecodeIpv6HeaderInto(ByteView datagram, const Ipv6AddressSet& hostAddresses,
                          Ipv6Header& header);

// True when the datagram carries ports: TCP or UDP reached by the walk, not in a later fragment.
inline bool Ipv6HasPorts(const Ipv6Header& header) {
    return header.WalkEnd == Ipv6WalkEnd::UpperLayer &&
           (header.Protocol == ProtocolTcp || header.Protocol == ProtocolUdp);
}

// First byte of the data section: the upper-layer offset + 4 for ICMPv6, + 8 for UDP, + the TCP
// header length for TCP; right after the fragment header for a later fragment; 0 for anything
// else. Reads only bytes inside `datagram`; the result may lie at or beyond its end.
std::size_t Ipv6DataStartOffset(ByteView datagram, const Ipv6Header& header);

// The name of a next header value ("Hop-by-Hop Options", "Fragment", "ICMPv6", "TCP" ...), or
// nullptr for one without a name here.
const char* NextHeaderName(std::uint8_t nextHeader);

}  // namespace quillon
