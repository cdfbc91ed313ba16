#pragma once
// The addresses of a stored packet: an IPv4 record keeps their texts, an IPv6 record keeps none
// and its addresses are read from the packet's own bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/TPacketRecord.h"
#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

// The source (or destination) address of the record whose first bytes are `head`: an IPv4
// record's stored text, or an IPv6 record's address in RFC 5952 form read from bytes 8 to 23 (24
// to 39); empty when `head` does not hold them.
std::string RecordAddressText(const TPacketRecord& record, ByteView head, bool source);

// The same address as a value; none for a text or bytes that hold no address.
std::optional<IpAddress> RecordAddress(const TPacketRecord& record, ByteView head, bool source);

}  // namespace quillon
