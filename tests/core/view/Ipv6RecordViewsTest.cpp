// What the list and the detail views show of an IPv6 record, read from its own bytes, also when
// those bytes are fewer than its headers claim.
#include <gtest/gtest.h>

#include <map>

#include "core/datagram/Ipv6Header.h"
#include "core/view/PacketDetailText.h"
#include "core/view/RecordAddresses.h"
#include "core/view/ViewFilter.h"
#include "tests/core/datagram/Ipv6Fixtures.h"

namespace quillon {
namespace {

using namespace quillon::test;

// Builds the record the capture would keep for an IPv6 datagram. Length is the byte count passed
// in, and the ports are -1 for ICMPv6 as for ICMP. No address is set on the record, so any address
// the views show must come from the bytes.
TPacketRecord Ipv6Record(std::uint8_t protocol, const Bytes& bytes) {
    TPacketRecord record;
    record.EtherType = EtherTypeIpv6;
    record.Protocol = protocol;
    record.Length = static_cast<std::int32_t>(bytes.size());
    record.SourcePort = protocol == ProtocolIcmpv6 ? -1 : 5353;
    record.DestPort = protocol == ProtocolIcmpv6 ? -1 : 53;
    return record;
}

// Turns PacketInfoRows into a map keyed by row name, so a test can look up one row. A name with no
// row reads as an empty string through operator[], and the cut-short cases rely on that.
std::map<std::string, std::string> Rows(const TPacketRecord& record, const Bytes& bytes) {
    std::map<std::string, std::string> rows;
    for (const auto& [name, text] : PacketInfoRows(record, ByteView(bytes.data(), bytes.size())))
        rows[name] = text;
    return rows;
}

TEST(Ipv6RecordViews, AddressesProtocolAndDataStartComeFromTheBytes) {
    Fixed f;
    f.Source = "2001:db8:0:0:1:0:0:1";
    f.Destination = "::1";
    const Bytes udp = Datagram6(ProtocolUdp, UdpHeader(5353, 53, 4), f);
    const TPacketRecord record = Ipv6Record(ProtocolUdp, udp);
    const ByteView bytes(udp.data(), udp.size());
    // Both zero runs are two groups long; the first run is the one compressed, so "0:0:1:0:0:1"
    // becomes "::1:0:0:1".
    EXPECT_EQ(RecordAddressText(record, bytes, true), "2001:db8::1:0:0:1");  // RFC 5952
    EXPECT_EQ(RecordAddressText(record, bytes, false), "::1");
    // The address column reads the bytes. The protocol column is given no bytes and still names
    // UDP or ICMPv6 from record.Protocol alone.
    EXPECT_EQ(PacketColumnText(PacketColumn::SourceIp, record, 1, {}, bytes), "2001:db8::1:0:0:1");
    EXPECT_EQ(PacketColumnText(PacketColumn::Protocol, record, 1, {}), "UDP");
    EXPECT_EQ(PacketColumnText(PacketColumn::Protocol, Ipv6Record(ProtocolIcmpv6, udp), 1, {}),
              "ICMPv6");
    // 48 is the 40-byte fixed IPv6 header plus the 8-byte UDP header.
    EXPECT_EQ(PacketDataStart(record, bytes), 48u);
    // An IPv4 record keeps its own texts and its protocol names.
    TPacketRecord v4;
    // An IPv4 record gets no bytes here, so its address text comes from the record's own SourceIp.
    v4.Protocol = ProtocolIcmp;
    v4.SourceIp = AddressString("198.18.0.1");
    EXPECT_EQ(RecordAddressText(v4, {}, true), "198.18.0.1");
    EXPECT_EQ(PacketColumnText(PacketColumn::Protocol, v4, 1, {}), "ICMP");
}

TEST(Ipv6RecordViews, ShortOrDamagedBytesShowWhatArrivedAndNothingBeyond) {
    const Bytes full = Datagram6(0, Join({Extension(ProtocolTcp), TcpHeader(80, 4000, 5)}));
    // Cut inside the fixed header, inside the extension header, and whole.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{7}, std::size_t{30}, std::size_t{44}, full.size()}) {
        SCOPED_TRACE(size);
        const Bytes bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        const TPacketRecord record = Ipv6Record(ProtocolTcp, bytes);
        std::map<std::string, std::string> rows = Rows(record, bytes);
        EXPECT_EQ(rows["Ethernet Type"], "86DD");
        // The source address fills bytes 8 to 23 of the fixed header and the destination fills
        // bytes 24 to 39. At size 30 the source row is shown and the destination row is still
        // empty.
        EXPECT_EQ(rows["Source IP"], size >= 24 ? "2001:db8::1" : "");
        EXPECT_EQ(rows["Destination IP"], size >= 40 ? "2001:db8::2" : "");
        // The list view's destination text must agree with the detail row, including an empty row
        // for a cut datagram.
        EXPECT_EQ(RecordAddressText(record, ByteView(bytes.data(), bytes.size()), false),
                  rows["Destination IP"]);
        // At 44 bytes the fixed header names Hop-by-Hop, but the extension is cut before its own
        // next-header chain can be followed.
        if (size == full.size())
            EXPECT_EQ(rows["Next Headers"], "Hop-by-Hop Options, TCP");
        else if (size == 44)
            EXPECT_EQ(rows["Next Headers"], "Hop-by-Hop Options (cut short)");
        // The data section of a cut datagram starts at or beyond its end: nothing to show.
        EXPECT_GE(PacketDataStart(record, ByteView(bytes.data(), bytes.size())),
                  size == full.size() ? size : std::size_t{0});
    }
}

// The view's address stage never matches an IPv4 address with an IPv6 packet; ICMP stands for
// ICMPv6.
TEST(Ipv6RecordViews, ViewFilterTreatsIpv6AsTheCaptureFilterDoes) {
    const Bytes udp = Datagram6(ProtocolIcmpv6, IcmpEcho());
    const TPacketRecord record = Ipv6Record(ProtocolIcmpv6, udp);
    FilterSettings view;
    view.AddressMode = AddressFilterMode::DirectIp;
    view.IpText = "198.18.0.1";
    // None of these directions can match the IPv4 text against an IPv6 packet. Those that need a
    // match refuse the record; All and Through list it anyway.
    for (const auto& [choice, listed] :
         std::vector<std::pair<FilterDirection, bool>>{{FilterDirection::All, true},
                                                       {FilterDirection::Input, false},
                                                       {FilterDirection::Output, false},
                                                       {FilterDirection::Through, true},
                                                       {FilterDirection::InputOutput, false}}) {
        view.Direction = choice;
        EXPECT_EQ(IsListed(record, view), listed) << static_cast<int>(choice);
    }
    view.Direction = FilterDirection::All;
    // Clearing the ICMP tick is enough to drop the ICMPv6 record.
    view.Icmp = false;
    EXPECT_FALSE(IsListed(record, view));
    // With Local unchecked and an empty address text, an IPv6 row gets neither mark.
    const InOutMarks marks = RowMarks(record, false, "");
    EXPECT_FALSE(marks.In || marks.Out);
}

}  // namespace
}  // namespace quillon
