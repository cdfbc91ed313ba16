#include "core/names/PayloadNames.h"

#include "core/datagram/IpHeader.h"
#include "core/dissect/Dissect.h"
#include "core/names/DnsNames.h"
#include "core/names/HttpHost.h"
#include "core/names/TlsServerName.h"

namespace quillon {

std::vector<LearnedName> NamesFromPayload(const TransportPayload& datagram) {
    const ByteView payload = datagram.Payload;
    if (datagram.Protocol == ProtocolUdp) {
        if (datagram.SourcePort == DnsPort)
            return DnsAnswerNames(payload);
        if (!MayBeQuicClientInitial(payload))
            return {};
        // The ClientHello inside a QUIC Initial is TLS's own.
        std::optional<std::string> name = HostNameText(QuicInitialServerName(payload));
        if (!name)
            return {};
        return {LearnedName{datagram.Destination, std::move(*name), NameSource::Tls}};
    }
    if (datagram.Protocol != ProtocolTcp || payload.empty())
        return {};
    if (datagram.SourcePort == DnsPort)
        return DnsTcpAnswerNames(payload);
    // One look at the first byte keeps the cost for all other payloads to a compare.
    std::optional<std::string> name;
    NameSource source = NameSource::Tls;
    if (payload.U8(0) == 22) {
        name = TlsServerName(payload);
    } else if (payload.U8(0) >= 'A' && payload.U8(0) <= 'Z') {
        name = HttpHostName(payload);
        source = NameSource::Http;
    }
    if (!name)
        return {};
    return {LearnedName{datagram.Destination, std::move(*name), source}};
}

}  // namespace quillon
