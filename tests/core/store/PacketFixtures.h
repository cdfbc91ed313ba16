#pragma once
// Datagrams built byte by byte for the window tests, and a store filled with them the way the
// capture worker fills it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "core/store/PacketStore.h"
#include "core/util/ByteView.h"

namespace quillon::testing {

struct DatagramSpec {
    std::uint8_t Protocol = ProtocolTcp;
    Ipv4Octets Source{198, 18, 0, 1};
    Ipv4Octets Destination{198, 18, 0, 2};
    std::uint16_t SourcePort = 0;
    std::uint16_t DestPort = 0;
    std::uint8_t TcpHeaderLength = 20;  // a multiple of 4, 20 to 60
    std::vector<std::uint8_t> Payload;
};

inline DatagramSpec Packet(std::uint8_t protocol, Ipv4Octets source = {198, 18, 0, 1},
                           Ipv4Octets destination = {198, 18, 0, 2}, std::uint16_t sourcePort = 0,
                           std::uint16_t destPort = 0) {
    DatagramSpec spec;
    spec.Protocol = protocol;
    spec.Source = source;
    spec.Destination = destination;
    spec.SourcePort = sourcePort;
    spec.DestPort = destPort;
    return spec;
}

// IPv4 header of 20 bytes, then the transport header (TCP: TcpHeaderLength, UDP: 8, ICMP: 8,
// other protocols: none), then the payload; Total Length covers it all.
inline std::vector<std::uint8_t> MakeDatagram(const DatagramSpec& spec) {
    std::vector<std::uint8_t> bytes(20, 0);
    bytes[0] = 0x45;
    bytes[8] = 64;
    bytes[9] = spec.Protocol;
    for (int i = 0; i < 4; ++i) {
        bytes[12 + i] = spec.Source[i];
        bytes[16 + i] = spec.Destination[i];
    }
    std::size_t transport = 0;
    if (spec.Protocol == ProtocolTcp)
        transport = spec.TcpHeaderLength;
    if (spec.Protocol == ProtocolUdp || spec.Protocol == ProtocolIcmp)
        transport = 8;
    bytes.resize(20 + transport, 0);
    if (spec.Protocol == ProtocolTcp || spec.Protocol == ProtocolUdp) {
        bytes[20] = static_cast<std::uint8_t>(spec.SourcePort >> 8);
        bytes[21] = static_cast<std::uint8_t>(spec.SourcePort);
        bytes[22] = static_cast<std::uint8_t>(spec.DestPort >> 8);
        bytes[23] = static_cast<std::uint8_t>(spec.DestPort);
    }
    if (spec.Protocol == ProtocolTcp)
        bytes[32] = static_cast<std::uint8_t>((transport / 4) << 4);
    if (spec.Protocol == ProtocolIcmp)
        bytes[20] = 8;  // echo request
    bytes.insert(bytes.end(), spec.Payload.begin(), spec.Payload.end());
    bytes[2] = static_cast<std::uint8_t>(bytes.size() >> 8);
    bytes[3] = static_cast<std::uint8_t>(bytes.size());
    return bytes;
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Records `datagram` as the worker does: decoded against `host`, ports for TCP and UDP.
inline bool RecordDatagram(PacketStore& store, const std::vector<std::uint8_t>& datagram,
                           const Ipv4Octets& host = {198, 18, 0, 1}, double time = 45000.5,
                           std::int64_t timestampUs = 0) {
    const ByteView view(datagram.data(), datagram.size());
    const IpHeader header = DecodeIpHeader(view, host);
    PortPair ports;
    if (header.Protocol == ProtocolTcp || header.Protocol == ProtocolUdp)
        ports = DecodePorts(view, header.HeaderLength);
    return store.RecordMemoryPacket(view, header, ports, AddressText(header.Source),
                                    AddressText(header.Destination), time, timestampUs);
}

}  // namespace quillon::testing
