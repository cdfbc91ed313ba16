#pragma once
// The Debug View's text: everything the interface listing reports about each adapter.

#include <cstdint>
#include <string>
#include <vector>

#include "core/adapters/NetInterfaces.h"

namespace quillon {

// Bytes as two upper-case hex digits each, joined by "-" ("00-0C-29-AB-01-FF"); "" for none.
std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes);

// Per entry "Addr: " address "     Mask: " mask and a lone carriage return; "" for no entries.
std::string FormatAddressList(const std::vector<InterfaceAddressEntry>& entries);

// "" for 0; otherwise the local date and time of `unixSeconds` as "YYYY/MM/DD HH:MM:SS", a
// blank and the zone name in force then (both from the TZ rules in effect). Throws
// std::system_error when the time has no local date (far outside the calendar's range).
std::string FormatLeaseTime(std::int64_t unixSeconds);

// Appends to `lines` the Debug View listing of `adapters`: "Get Adapters Info", then per adapter
// an empty line, "Adapter n" and one labelled line per field. The address, gateway, DHCP and WINS
// lists give at least one entry (an empty list one empty entry); the current IP gives none when
// the adapter has none. When a field cannot be written
// (FormatLeaseTime throws) the lines before it stay in `lines` and the error goes on.
void AppendAdapterListing(const std::vector<InterfaceInfo>& adapters,
                          std::vector<std::string>& lines);

// AppendAdapterListing, with one more line for each adapter that has IPv6 addresses, right after
// its "  IP addresses: " line: "  IPv6 addresses: " and FormatAddressList of them (the address
// and its mask in RFC 5952 text). Adapters without IPv6 addresses read exactly as there.
void AppendAdapterListingWithIpv6(const std::vector<InterfaceInfo>& adapters,
                                  std::vector<std::string>& lines);

}  // namespace quillon
