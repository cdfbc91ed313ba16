#pragma once
// The dissector's layers, each over [start, end) of the datagram's bytes; offsets in fields are
// always from the datagram's first byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dissect/ByteReader.h"
#include "core/dissect/DissectContext.h"
#include "core/dissect/Field.h"
#include "core/util/ByteView.h"

namespace quillon {

// One datagram's dissection under way.
struct DissectState {
    ByteView Bytes;
    Dissection* Out = nullptr;
    std::vector<Field>* Layers = nullptr;  // where layers go: the packet's, or an ICMP error's
    DissectContext* Context = nullptr;
    int Depth = 0;  // 1 inside an ICMP error: no summary, no further error inside
    // From the network layer, for the transport's checksum and the summary.
    std::uint8_t Version = 4;
    std::string Source;
    std::string Destination;
    std::uint32_t PseudoSum = 0;  // the pseudo-header's one's-complement sum, less the length
    std::uint8_t Protocol = 0;

    bool Summarise() const { return Depth == 0; }
    void SetInfo(std::string protocol, std::string info) const {
        if (Summarise()) {
            Out->Protocol = std::move(protocol);
            Out->Info = std::move(info);
        }
    }
    Field& NewLayer(const std::string& name, std::string text, std::size_t offset,
                    std::size_t length) const {
        Field& layer = Layers->emplace_back();
        layer.Name = name;
        layer.Text = std::move(text);
        layer.Offset = static_cast<std::uint32_t>(offset);
        layer.Length = static_cast<std::uint32_t>(length);
        return layer;
    }
};

// Where fields of bytes that are not the datagram's own (QUIC's decrypted CRYPTO data) lie: all
// over the protected payload they came from.
struct Placement {
    std::size_t Base = 0;
    std::size_t Whole = 0;
    bool Exact = true;
    std::size_t Offset(std::size_t pos) const { return Exact ? Base + pos : Base; }
    std::size_t Length(std::size_t length) const { return Exact ? length : Whole; }
};

void DissectIp(DissectState& state, std::size_t start, std::size_t end);
void DissectIpv4(DissectState& state, std::size_t start, std::size_t end);
void DissectIpv6(DissectState& state, std::size_t start, std::size_t end);
void DissectTcp(DissectState& state, std::size_t start, std::size_t end);
void DissectUdp(DissectState& state, std::size_t start, std::size_t end);
void DissectIcmp(DissectState& state, std::size_t start, std::size_t end);
void DissectIcmpv6(DissectState& state, std::size_t start, std::size_t end);

// Application protocols; `transportInfo` is the transport's summary, kept when they add none.
// Each returns false when the bytes do not look like its protocol at all.
bool DissectDns(DissectState& state, std::size_t start, std::size_t end, bool overTcp,
                const std::string& layerName);
bool DissectHttp(DissectState& state, std::size_t start, std::size_t end);
bool DissectTls(DissectState& state, std::size_t start, std::size_t end);
bool DissectQuic(DissectState& state, std::size_t start, std::size_t end);
bool DissectDhcp(DissectState& state, std::size_t start, std::size_t end);
bool DissectNtp(DissectState& state, std::size_t start, std::size_t end);

// A TLS handshake message in `data` (ClientHello, ServerHello, others by type) under `parent`;
// returns the server name of a ClientHello's SNI, and its summary in `info`.
std::string DissectHandshake(const ByteView& data, const Placement& place, Field& parent,
                             std::string& info);

// The one's-complement sum of `bytes` [start, end) added to `sum`, unfolded.
std::uint32_t OnesSum(ByteView bytes, std::size_t start, std::size_t end, std::uint32_t sum = 0);
// `sum` folded to 16 bits.
std::uint16_t Fold(std::uint32_t sum);
// Printable text of bytes, others as '.'.
std::string PrintableText(ByteView bytes);
// Lower-case hex of bytes, with `separator` between them when not 0.
std::string HexBytes(ByteView bytes, char separator = 0);
std::string Ipv4Text(ByteView bytes, std::size_t at);
std::string Ipv6Text(ByteView bytes, std::size_t at);

}  // namespace quillon
