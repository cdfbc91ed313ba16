// The expression of one conversation, run by libpcap on raw datagrams of both IP versions: it
// passes that conversation both ways and nothing that shares only a port or an address with it.
#include "core/filters/ConversationExpression.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/filters/FilterExpression.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

// Text that does not parse fails the expectation, but a V6 address made from the zeroed bytes is
// still returned.
IpAddress V6(const char* text) {
    std::uint8_t bytes[16] = {};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
    return IpAddress::V6(bytes);
}

// An IPv6 datagram of `protocol` (58: ICMPv6 echo), with a UDP or TCP header when it has ports.
std::vector<std::uint8_t> V6Datagram(std::uint8_t protocol, const char* source,
                                     const char* destination, std::uint16_t sourcePort = 0,
                                     std::uint16_t destinationPort = 0) {
    // TCP gets a 20-byte header. UDP and the ICMPv6 echo both get 8 bytes.
    const std::size_t payload = protocol == ProtocolTcp ? 20 : 8;
    std::vector<std::uint8_t> bytes(40 + payload, 0);
    // Byte 0 is version 6. Byte 5 is the low byte of the payload length, enough for payloads under
    // 256. Byte 6 is the next header, byte 7 the hop limit, and the source and destination follow
    // at 8 and 24.
    bytes[0] = 0x60;
    bytes[5] = static_cast<std::uint8_t>(payload);
    bytes[6] = protocol;
    bytes[7] = 64;
    const IpAddress s = V6(source);
    const IpAddress d = V6(destination);
    std::copy(s.Bytes.begin(), s.Bytes.end(), bytes.begin() + 8);
    std::copy(d.Bytes.begin(), d.Bytes.end(), bytes.begin() + 24);
    // Type 128 is an echo request. The checksum is left at zero, because only the filter reads
    // these bytes.
    if (protocol == 58) {
        bytes[40] = 128;  // echo request
        return bytes;
    }
    // Ports are written big-endian at the start of the transport header.
    bytes[40] = static_cast<std::uint8_t>(sourcePort >> 8);
    bytes[41] = static_cast<std::uint8_t>(sourcePort);
    bytes[42] = static_cast<std::uint8_t>(destinationPort >> 8);
    bytes[43] = static_cast<std::uint8_t>(destinationPort);
    // For TCP, 0x50 at offset 12 of the TCP header is a data offset of 5 words. For UDP, offset 4
    // holds the UDP length, whose low byte is enough here.
    if (protocol == ProtocolTcp)
        bytes[52] = 0x50;
    else
        bytes[45] = static_cast<std::uint8_t>(payload);
    return bytes;
}

std::vector<std::uint8_t> V4Datagram(std::uint8_t protocol, Ipv4Octets source,
                                     Ipv4Octets destination, std::uint16_t sourcePort = 0,
                                     std::uint16_t destinationPort = 0) {
    return testing::MakeDatagram(
        testing::Packet(protocol, source, destination, sourcePort, destinationPort));
}

// Compiles for DLT_RAW, where a record begins at an IPv4 or IPv6 header, and runs the program on
// the whole datagram. An expression that does not compile fails the expectation and counts as not
// passing.
bool Passes(const std::string& expression, const std::vector<std::uint8_t>& datagram) {
    std::string error;
    const auto program = FilterProgram::Compile(DLT_RAW, expression, error);
    EXPECT_TRUE(program) << expression << ": " << error;
    return program && program->Matches(ByteView(datagram.data(), datagram.size()), datagram.size());
}

TEST(ConversationExpression, PassesTheConversationBothWaysAndNothingThatSharesOnlyAPortOrHost) {
    const Ipv4Octets a = {198, 18, 0, 1};
    const Ipv4Octets b = {198, 18, 0, 2};
    const Ipv4Octets c = {198, 18, 0, 3};
    // Each datagram is paired with whether the conversation's expression must pass it. The
    // expected false cases each differ from the conversation in just one port, one address, the
    // protocol or the direction of the ports.
    const struct Case {
        const char* Name;
        FilterConversation Ends;
        std::vector<std::pair<std::vector<std::uint8_t>, bool>> Datagrams;
    } cases[] = {
        {"TCP, a second conversation to the same server port",
         {IpAddress::V4(a), IpAddress::V4(b), 1025, 80, ProtocolTcp},
         {{V4Datagram(ProtocolTcp, a, b, 1025, 80), true},
          {V4Datagram(ProtocolTcp, b, a, 80, 1025), true},
          {V4Datagram(ProtocolTcp, a, b, 1026, 80), false},
          {V4Datagram(ProtocolTcp, c, b, 1025, 80), false},
          {V4Datagram(ProtocolUdp, a, b, 1025, 80), false},
          {V4Datagram(ProtocolTcp, a, b, 80, 1025), false}}},
        {"UDP with the same port at both ends",
         {IpAddress::V4(a), IpAddress::V4(b), 53, 53, ProtocolUdp},
         {{V4Datagram(ProtocolUdp, a, b, 53, 53), true},
          {V4Datagram(ProtocolUdp, b, a, 53, 53), true},
          {V4Datagram(ProtocolUdp, a, b, 53, 1234), false},
          {V4Datagram(ProtocolUdp, b, a, 1234, 53), false}}},
        {"ICMP between two hosts",
         {IpAddress::V4(a), IpAddress::V4(b), 0, 0, ProtocolIcmp},
         {{V4Datagram(ProtocolIcmp, a, b), true},
          {V4Datagram(ProtocolIcmp, b, a), true},
          {V4Datagram(ProtocolIcmp, a, c), false},
          {V4Datagram(ProtocolUdp, a, b, 1, 2), false}}},
        {"IPv6 UDP",
         {V6("2001:db8::1"), V6("2001:db8::2"), 5000, 443, ProtocolUdp},
         {{V6Datagram(ProtocolUdp, "2001:db8::1", "2001:db8::2", 5000, 443), true},
          {V6Datagram(ProtocolUdp, "2001:db8::2", "2001:db8::1", 443, 5000), true},
          {V6Datagram(ProtocolUdp, "2001:db8::1", "2001:db8::2", 5001, 443), false},
          {V6Datagram(ProtocolUdp, "2001:db8::3", "2001:db8::2", 5000, 443), false},
          {V4Datagram(ProtocolUdp, a, b, 5000, 443), false}}},
        {"IPv6 TCP on loopback",
         {V6("::1"), V6("::1"), 40000, 8080, ProtocolTcp},
         {{V6Datagram(ProtocolTcp, "::1", "::1", 40000, 8080), true},
          {V6Datagram(ProtocolTcp, "::1", "::1", 8080, 40000), true},
          {V6Datagram(ProtocolTcp, "::1", "::1", 40001, 8080), false}}},
        {"ICMPv6",
         {V6("2001:db8::1"), V6("2001:db8::2"), 0, 0, 58},
         {{V6Datagram(58, "2001:db8::2", "2001:db8::1"), true},
          {V6Datagram(58, "2001:db8::2", "2001:db8::3"), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Built from the conversation's two ends, ports and protocol, so one expression has to
        // pass both directions.
        const std::string expression = ConversationExpression(c.Ends);
        // Checked on its own, so an expression that cannot compile shows up as that fault rather
        // than as every datagram failing.
        EXPECT_EQ(ExpressionFault(DLT_RAW, expression), "") << expression;
        // The index in the failure message picks out which datagram of the case went wrong.
        for (std::size_t i = 0; i < c.Datagrams.size(); ++i)
            EXPECT_EQ(Passes(expression, c.Datagrams[i].first), c.Datagrams[i].second)
                << expression << " on datagram " << i;
    }
}

}  // namespace
}  // namespace quillon
