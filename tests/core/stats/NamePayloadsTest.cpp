// The worker's side of learning names: which payloads it copies, and the queue they wait in for
// the statistics' thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/names/PayloadNames.h"
#include "core/stats/PayloadQueue.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/dissect/QuicVector.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/core/names/TlsFixtures.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

using testing::Bytes;
using testing::MakeDatagram;
using testing::Packet;

// The source port and the last octet of the destination carry the same number, so the draining
// side can check that a record is the one it expects.
PayloadQueue::Header HeaderFor(std::uint16_t port) {
    PayloadQueue::Header header;
    header.Destination = IpAddress::V4({198, 18, 0, static_cast<std::uint8_t>(port)});
    header.SourcePort = port;
    header.DestPort = 80;
    header.Protocol = ProtocolTcp;
    return header;
}

// Forty rounds of pushes stop at the first refusal, each followed by a full drain. Records must
// come out in push order, whole, and filled with their own number.
TEST(PayloadQueue, RecordsComeOutWholeAndInOrderAcrossTheRingsEnd) {
    PayloadQueue queue(1);  // the smallest ring: two of the largest records
    std::uint16_t pushed = 0;
    std::uint16_t taken = 0;
    // Sizes that do not divide the ring, so records meet its end at every offset; and one beyond
    // the largest kept, cut to it.
    const std::size_t sizes[] = {
        0, 1, 7, 300, 1500, PayloadQueue::MaxPayload, PayloadQueue::MaxPayload + 100};
    for (int round = 0; round < 40; ++round) {
        for (std::size_t size : sizes) {
            // A record's bytes are its push number's low byte, so a record split wrongly at the
            // ring's end shows foreign bytes.
            const std::vector<std::uint8_t> bytes(size, static_cast<std::uint8_t>(pushed));
            if (queue.Push(HeaderFor(pushed), ByteView(bytes.data(), bytes.size())))
                ++pushed;
            else
                break;
        }
        queue.Drain([&](const PayloadQueue::Header& header, ByteView payload) {
            EXPECT_EQ(header.SourcePort, taken);
            EXPECT_EQ(header.Destination, HeaderFor(taken).Destination);
            // The MaxPayload + 100 record arrives cut to MaxPayload.
            EXPECT_LE(payload.size(), PayloadQueue::MaxPayload);
            for (std::uint8_t byte : payload)
                ASSERT_EQ(byte, static_cast<std::uint8_t>(taken));
            ++taken;
        });
        // Every record pushed this round came out in this drain.
        ASSERT_EQ(taken, pushed);
    }
    // Far more records went through than the ring holds at once, so it wrapped many times.
    EXPECT_GT(pushed, 100);
}

// Pushes largest records until one is refused; at least two fit.
TEST(PayloadQueue, AFullQueueTakesNothingAndHasRoomOnceDrained) {
    PayloadQueue queue(1);
    const std::vector<std::uint8_t> big(PayloadQueue::MaxPayload, 1);
    int taken = 0;
    while (queue.Push(HeaderFor(1), ByteView(big.data(), big.size())))
        ++taken;
    EXPECT_GE(taken, 2);
    // The record refused left nothing behind.
    int whole = 0;
    // Drain returns how many records it handed out. That must equal the accepted pushes, and each
    // must be whole, so the refused push wrote nothing.
    EXPECT_EQ(queue.Drain([&](const PayloadQueue::Header& header, ByteView payload) {
        whole += header.SourcePort == 1 && payload.size() == big.size() ? 1 : 0;
    }),
              static_cast<std::size_t>(taken));
    EXPECT_EQ(whole, taken);
    // After the drain the ring takes a largest record again.
    EXPECT_TRUE(queue.Push(HeaderFor(2), ByteView(big.data(), big.size())));
}

// Each case gives the offset where the copied payload starts, or 0 when nothing is copied. Offsets
// are 20 bytes of IPv4 header plus the transport header: 28 behind UDP, 40 behind a 20-byte TCP
// header, 52 behind a 32-byte one.
TEST(NamePayloadOffset, OnlyPayloadsThatMayTeachANameAreCopied) {
    const auto http = [](const std::string& text) {
        auto spec = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 40000, 80);
        spec.Payload = Bytes(text);
        return spec;
    };
    auto dns = Packet(ProtocolUdp, {198, 18, 0, 53}, {198, 18, 0, 1}, 53, 40000);
    dns.Payload = test::DnsBuilder().Question("lookup.example").Bytes();
    auto query = dns;
    // The same DNS message, but sent to port 53 instead of from it, so it is not copied.
    std::swap(query.SourcePort, query.DestPort);
    auto dnsTcp = Packet(ProtocolTcp, {198, 18, 0, 53}, {198, 18, 0, 1}, 53, 40000);
    dnsTcp.Payload = test::TcpFramed(dns.Payload);
    auto tls = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 40000, 8443);
    tls.Payload = test::ClientHello({test::SniExtension("tls.example")});
    tls.TcpHeaderLength = 32;
    auto appData = tls;
    appData.Payload[0] = 23;  // application data, not a handshake
    auto noPayload = Packet(ProtocolTcp, {198, 18, 0, 53}, {198, 18, 0, 1}, 53, 40000);
    auto quic = Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 40000, 443);
    quic.Payload = test::FromHex(test::Rfc9001ClientInitial);
    auto quicHandshake = quic;
    quicHandshake.Payload[0] = 0xE0;  // a long header of another type
    auto quicShort = quic;
    // 1000 bytes is under the 1200 bytes a client Initial has, so it is not taken as one.
    quicShort.Payload.resize(1000);
    const struct {
        const char* Name;
        testing::DatagramSpec Spec;
        std::size_t Offset;
    } cases[] = {
        {"a DNS answer over UDP", dns, 28},
        {"a DNS query (to port 53)", query, 0},
        {"DNS over TCP from port 53", dnsTcp, 40},
        {"a TLS handshake record behind a 32-byte TCP header", tls, 52},
        {"TLS application data", appData, 0},
        {"an HTTP GET", http("GET / HTTP/1.1\r\nHost: web.example\r\n\r\n"), 40},
        {"an HTTP POST", http("POST /form HTTP/1.1\r\n"), 40},
        {"a proxy's CONNECT", http("CONNECT web.example:443 HTTP/1.1\r\n"), 0},
        {"an HTTP response", http("HTTP/1.1 200 OK\r\n"), 0},
        {"binary data", http(std::string("\x00\x01\x02\x03", 4)), 0},
        {"a segment without payload", noPayload, 0},
        {"a QUIC client Initial to any port", quic, 28},
        {"a QUIC Handshake packet", quicHandshake, 0},
        {"a QUIC long header below the Initial's 1200 bytes", quicShort, 0},
        {"ICMP", Packet(ProtocolIcmp), 0},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = MakeDatagram(c.Spec);
        EXPECT_EQ(NamePayloadOffset(ByteView(bytes.data(), bytes.size()), c.Spec.Protocol, 20,
                                    c.Spec.SourcePort),
                  c.Offset)
            << c.Name;
    }
    // A TCP header that claims more than arrived.
    std::vector<std::uint8_t> cut = MakeDatagram(http("GET / HTTP/1.1\r\n"));
    // Byte 32 is byte 12 of the TCP header behind 20 bytes of IP. Its high nibble 15 means 15 × 4
    // = 60 bytes of header, and 20 + 60 = 80 exceeds the 70 bytes passed.
    cut[32] = 0xF0;  // 60 bytes of header
    EXPECT_EQ(NamePayloadOffset(ByteView(cut.data(), 70), ProtocolTcp, 20, 40000), 0u);
}

}  // namespace
}  // namespace quillon
