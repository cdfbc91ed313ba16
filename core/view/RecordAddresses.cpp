/*
 * Gives a stored packet's source or destination address, as text or as an IpAddress value. An IPv4
 * record's stored text is returned as it is or parsed, and an IPv6 record's address is copied from
 * the packet's leading bytes.
 */
#include "core/view/RecordAddresses.h"

#include <arpa/inet.h>

namespace quillon {

std::optional<IpAddress> RecordAddress(const TPacketRecord& record, ByteView head, bool source) {
    if (IsIpv6Record(record)) {
        // For a destination the head must hold 40 bytes, so a 30-byte head gives none.
        const std::size_t at = source ? 8 : 24;
        if (head.size() < at + 16) {
            return std::nullopt;
        }
        return IpAddress::V6(head.data() + at);
    }
    const std::string text = (source ? record.SourceIp : record.DestIp).str();
    Ipv4Octets octets{};
    // Any text other than a dotted quad gives no value.
    if (inet_pton(AF_INET, text.c_str(), octets.data()) != 1) {
        return std::nullopt;
    }
    return IpAddress::V4(octets);
}

std::string RecordAddressText(const TPacketRecord& record, ByteView head, bool source) {
    // The IPv4 text is returned unparsed, so it can show where RecordAddress gives none.
    if (!IsIpv6Record(record)) {
        return (source ? record.SourceIp : record.DestIp).str();
    }
    const std::optional<IpAddress> address = RecordAddress(record, head, source);
    return address ? IpAddressText(*address) : std::string();
}

}  // namespace quillon
