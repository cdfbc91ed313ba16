/*
 * Tests two name paths: HostNameText, which puts a host name into one lower-case form or rejects
 * it, and NamesFromPayload, which picks names out of one transport payload by protocol, ports and
 * contents. The first test runs a table of inputs against the expected text or nullopt. The second
 * builds DNS, HTTP, TLS and QUIC payloads from fixtures and checks which address each name is tied
 * to and which NameSource it carries. Each failing case prints its input or label.
 */
#include "core/names/PayloadNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/names/HostName.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/dissect/QuicVector.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/core/names/TlsFixtures.h"

namespace quillon {
namespace {

TEST(HostNameText, KeepsHostNamesInOneForm) {
    // The longest accepted name has labels of 63, 63, 63 and 61 characters plus three dots, 253
    // characters in all. One more 'd' makes 254 and is rejected.
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd');
    // Trailing dots are dropped and upper case is folded; underscores and xn-- labels pass.
    // Address literals, empty labels, spaces, quotes and raw non-ASCII bytes give nullopt, as does
    // any label of 64 characters.
    const struct {
        std::string In;
        std::optional<std::string> Out;
    } cases[] = {
        {"Lookup.Example", "lookup.example"},
        {"lookup.example.", "lookup.example"},
        {"_sip._tcp.example", "_sip._tcp.example"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"localhost", "localhost"},
        {"1.example", "1.example"},
        {longest, longest},
        {longest + "d", std::nullopt},  // 254 characters
        {std::string(64, 'a') + ".example", std::nullopt},
        {"198.18.0.1", std::nullopt},
        {"a..example", std::nullopt},
        {".example", std::nullopt},
        {"example..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"bad name.example", std::nullopt},
        {"evil\".example", std::nullopt},
        {"b\xc3\xbc"
         "cher.example",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostNameText(c.In), c.Out) << c.In;
    EXPECT_STREQ(NameSourceText(NameSource::Dns), "DNS");
    EXPECT_STREQ(NameSourceText(NameSource::Tls), "TLS");
    EXPECT_STREQ(NameSourceText(NameSource::Http), "HTTP");
}

// Points at the vector's own bytes, so the vector must outlive the view; each case's data lives
// for the whole test.
ByteView View(const std::vector<std::uint8_t>& bytes) {
    return {bytes.data(), bytes.size()};
}
ByteView View(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(NamesFromPayload, EachParserReadsItsOwnTraffic) {
    const IpAddress server = IpAddress::V4({198, 18, 0, 80});
    const IpAddress resolved = IpAddress::V4({198, 18, 0, 1});
    const auto dns =
        test::DnsBuilder().Question("lookup.example").A("@12", {198, 18, 0, 1}).Bytes();
    const auto dnsTcp = test::TcpFramed(dns);
    const std::string http = "GET / HTTP/1.1\r\nHost: web.example\r\n\r\n";
    const auto tls = test::ClientHello({test::SniExtension("tls.example")});
    const auto quic1 = test::FromHex(test::Rfc9001ClientInitial);
    const auto quic2 = test::FromHex(test::Rfc9369ClientInitial);
    auto forged = quic1;
    // Changing one bit inside the protected packet makes decryption fail, so no name may come out.
    forged[600] ^= 1;  // does not authenticate
    // 1199 bytes, one below the 1200-byte floor the test expects for a client Initial.
    const auto cut = std::vector<std::uint8_t>(quic1.begin(), quic1.begin() + 1199);
    // Each payload is the protocol number (17 UDP, 6 TCP, 1 ICMP), the server's address, source
    // port, destination port and bytes. DNS counts only from source port 53. HTTP and TLS count on
    // TCP on any port, and QUIC on UDP.
    const struct {
        const char* Case;
        TransportPayload Payload;
        std::vector<LearnedName> Expected;
    } cases[] = {
        {"DNS over UDP from port 53",
         {17, server, 53, 40000, View(dns)},
         {{resolved, "lookup.example", NameSource::Dns}}},
        {"DNS over TCP from port 53",
         {6, server, 53, 40000, View(dnsTcp)},
         {{resolved, "lookup.example", NameSource::Dns}}},
        {"a DNS answer from another port", {17, server, 5353, 5353, View(dns)}, {}},
        {"a DNS answer to port 53", {17, server, 40000, 53, View(dns)}, {}},
        {"HTTP on any port, for the destination",
         {6, server, 40000, 8080, View(http)},
         {{server, "web.example", NameSource::Http}}},
        {"TLS on any port, for the destination",
         {6, server, 40000, 8443, View(tls)},
         {{server, "tls.example", NameSource::Tls}}},
        {"HTTP over UDP", {17, server, 40000, 80, View(http)}, {}},
        {"a QUIC version 1 Initial, for the destination",
         {17, server, 40000, 443, View(quic1)},
         {{server, "example.com", NameSource::Tls}}},
        {"a QUIC version 2 Initial",
         {17, server, 40000, 4433, View(quic2)},
         {{server, "example.com", NameSource::Tls}}},
        {"a QUIC Initial that does not authenticate", {17, server, 40000, 443, View(forged)}, {}},
        {"a QUIC Initial below 1200 bytes", {17, server, 40000, 443, View(cut)}, {}},
        {"ICMP", {1, server, 0, 0, View(dns)}, {}},
    };
    // Whole vectors are compared, so an extra, missing or reordered name fails the case.
    for (const auto& c : cases)
        EXPECT_EQ(NamesFromPayload(c.Payload), c.Expected) << c.Case;
}

}  // namespace
}  // namespace quillon
