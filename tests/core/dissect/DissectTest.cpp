// The dissector over datagrams built byte by byte: each protocol's fields and summary, and every
// datagram cut short or bent, which must give Malformed fields and never a read past its end.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/dissect/Dissect.h"
#include "core/dissect/QuicInitial.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/dissect/QuicVector.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/core/names/TlsFixtures.h"

using namespace quillon;
using namespace quillon::test;

namespace {

// Dissects the whole packet. Without a context each call stands alone; with one, calls share
// connection state such as TCP sequence starts.
Dissection Of(const Packet& p, DissectContext* context = nullptr) {
    return Dissect(ByteView(p.data(), p.size()), context);
}

// The values of every field named `name`, comma-separated as packet tools print them.
std::string Values(const Dissection& d, const std::string& name) {
    std::string out;
    // Each match is joined, so a field that appears twice, like ip.ttl in an ICMP error quoting a
    // datagram, reads as 64,64.
    for (const Field* f : FindFields(d.Layers, name))
        out += (out.empty() ? "" : ",") + FieldValueText(*f);
    return out;
}

bool HasMalformed(const Dissection& d) {
    // A field named _ws.malformed is how the dissector marks a problem, so finding one means the
    // datagram was flagged.
    return FindField(d.Layers, "_ws.malformed") != nullptr;
}

// Every field lies inside the datagram.
void ExpectInside(const std::vector<Field>& fields, std::size_t size) {
    for (const Field& f : fields) {
        // Offset is converted to size_t before Length is added, so the sum is computed in size_t;
        // children are checked recursively against the same size.
        EXPECT_LE(std::size_t{f.Offset} + f.Length, size) << f.Name << " " << f.Text;
        ExpectInside(f.Children, size);
    }
}

Packet DnsQuery() {
    // udp.length 37 is 8 for the UDP header plus 29 of DNS. That is 12 of header, 13 for
    // example.org as length-prefixed labels and the root, and 4 for type and class.
    return UdpPacket(51234, 53, DnsBuilder(0x0100, 0x1a2b).Question("example.org").Bytes());
}

Packet DnsAnswer() {
    return UdpPacket(53, 51234,
                     DnsBuilder(0x8180, 0x1a2b)
                         .Question("example.org")
                         .Cname("www.@12", "@12")
                         .A("@12", {192, 0, 2, 7})
                         .Aaaa("@12", "2001:db8::7")
                         .Bytes());
}

Packet SynWithOptions() {
    // MSS (2, 4, 0x05b4 = 1460), SACK permitted (4, 2), timestamps (8, 10) with TSval 1 and TSecr
    // 0, one NOP, then window scale (3, 3, 7), shown as WS=128 since 2^7 = 128. The 20 option
    // bytes make tcp.hdr_len 20 + 20 = 40.
    const Packet options = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 3, 7};
    return TcpPacket(51234, 443, 1000, 0, 0x002, {}, options);
}

Packet EchoRequest() {
    // Type 8 code 0 with zero checksum bytes, identifier 0x0001 and sequence 0x0007 as the summary
    // prints them, then four data bytes.
    Packet icmp = {8, 0, 0, 0, 0x00, 0x01, 0x00, 0x07, 'a', 'b', 'c', 'd'};
    return Over4(1, icmp, 2);
}

Packet PortUnreachable() {
    // Type 3 code 3 (port unreachable) quoting a whole UDP datagram, so the inner IP and UDP
    // headers are dissected beside the outer ones.
    const Packet inner = UdpPacket(40000, 33434, {1, 2, 3, 4});
    Packet icmp = {3, 3, 0, 0, 0, 0, 0, 0};
    icmp.insert(icmp.end(), inner.begin(), inner.end());
    return Over4(1, icmp, 2);
}

Packet HttpGet() {
    const std::string text =
        "GET /index.html HTTP/1.1\r\nHost: example.org\r\nUser-Agent: t\r\n\r\n";
    // Flags 0x018 are PSH and ACK.
    return TcpPacket(51234, 80, 1, 1, 0x018, Packet(text.begin(), text.end()));
}

Packet ClientHelloPacket() {
    // ALPN: extension type 16, length 5, list length 3, then a 2-byte string h2.
    const Packet alpn = {0, 16, 0, 5, 0, 3, 2, 'h', '2'};
    // Supported versions: type 43, length 5, list length 4, then 0x0304 and 0x0303, which print as
    // 772 and 771.
    const Packet versions = {0, 43, 0, 5, 4, 3, 4, 3, 3};
    return TcpPacket(51234, 443, 1, 1, 0x018,
                     ClientHello({SniExtension("example.org"), alpn, versions}));
}

Packet QuicInitial() {
    return UdpPacket(51234, 443, FromHex(Rfc9001ClientInitial));
}

Packet QuicV2Initial() {
    return UdpPacket(51234, 443, FromHex(Rfc9369ClientInitial));
}

Packet DhcpDiscover() {
    // Fixed part: op 1, hardware type 1, address length 6, transaction id de ad be ef at bytes 4
    // to 7 (3735928559 in dhcp.id), and the magic cookie 63 82 53 63 at 236 to 239.
    Packet dhcp(240);
    dhcp[0] = 1;
    dhcp[1] = 1;
    dhcp[2] = 6;
    dhcp[4] = 0xde;
    dhcp[5] = 0xad;
    dhcp[6] = 0xbe;
    dhcp[7] = 0xef;
    dhcp[236] = 0x63;
    dhcp[237] = 0x82;
    dhcp[238] = 0x53;
    dhcp[239] = 0x63;
    // Option 53 length 1 value 1 (Discover), option 12 length 5 holding quill, then the end option
    // 255.
    const Packet options = {53, 1, 1, 12, 5, 'q', 'u', 'i', 'l', 'l', 255};
    dhcp.insert(dhcp.end(), options.begin(), options.end());
    return UdpPacket(68, 67, dhcp);
}

Packet NtpClient() {
    Packet ntp(48);
    ntp[0] = 0x23;  // version 4, client
    ntp[1] = 2;
    return UdpPacket(40123, 123, ntp);
}

Packet Ipv6Echo() {
    // Type 128 echo request with identifier 0x1234 and sequence 2, as the summary prints them.
    Packet icmp = {128, 0, 0, 0, 0x12, 0x34, 0x00, 0x02};
    return Over6(58, icmp, 2);
}

Packet NeighbourSolicitation() {
    // Type 135 and four reserved bytes, then the 16-byte target and a source link-layer address
    // option: type 1, length 1 in units of eight bytes, then six address bytes.
    Packet icmp = {135, 0, 0, 0, 0, 0, 0, 0};
    const Packet target = Ipv6Bytes("2001:db8::2");
    icmp.insert(icmp.end(), target.begin(), target.end());
    const Packet option = {1, 1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    icmp.insert(icmp.end(), option.begin(), option.end());
    return Over6(58, icmp, 2);
}

// Info is the expected summary line; each Fields pair is a field name and its expected values
// joined with commas, as Values joins them.
struct Case {
    const char* Name;
    std::function<Packet()> Make;
    const char* Info;
    std::vector<std::pair<const char*, const char*>> Fields;
};

const std::vector<Case>& Cases() {
    // A function-local static, built once on first use and shared by every test that walks the
    // cases.
    static const std::vector<Case> cases = {
        {"DNS query",
         DnsQuery,
         "Standard query 0x1a2b A example.org",
         {{"ip.ttl", "64"},
          {"ip.id", "4660"},
          {"ip.flags.df", "1"},
          {"ip.checksum.status", "Good"},
          {"udp.length", "37"},
          {"udp.checksum.status", "Good"},
          {"dns.qry.name", "example.org"},
          {"dns.flags.response", "0"}}},
        {"DNS answer with pointers",
         DnsAnswer,
         "Standard query response 0x1a2b A example.org CNAME example.org A 192.0.2.7 AAAA "
         "2001:db8::7",
         {{"dns.resp.name", "www.example.org,example.org,example.org"},
          {"dns.cname", "example.org"},
          {"dns.a", "192.0.2.7"},
          {"dns.aaaa", "2001:db8::7"},
          {"dns.count.answers", "3"}}},
        {"TCP SYN with options",
         SynWithOptions,
         "51234 \u2192 443 [SYN] Seq=0 Win=65535 Len=0 MSS=1460 SACK_PERM TSval=1 TSecr=0 WS=128",
         {{"tcp.flags", "2"},
          {"tcp.flags.syn", "1"},
          {"tcp.seq_raw", "1000"},
          {"tcp.options.mss_val", "1460"},
          {"tcp.options.wscale.shift", "7"},
          {"tcp.options.sack_perm", "1"},
          {"tcp.options.timestamp.tsval", "1"},
          {"tcp.hdr_len", "40"},
          {"tcp.checksum.status", "Good"}}},
        {"ICMP echo",
         EchoRequest,
         "Echo (ping) request id=0x0001, seq=7",
         {{"icmp.type", "8"},
          {"icmp.code", "0"},
          {"icmp.ident", "1"},
          {"icmp.seq", "7"},
          {"icmp.checksum.status", "Good"}}},
        {"ICMP error with its datagram",
         PortUnreachable,
         "Destination unreachable (Port unreachable)",
         {{"icmp.type", "3"}, {"icmp.code", "3"}, {"ip.ttl", "64,64"}, {"udp.dstport", "33434"}}},
        {"HTTP request",
         HttpGet,
         "GET /index.html HTTP/1.1",
         {{"http.request.method", "GET"},
          {"http.request.uri", "/index.html"},
          {"http.request.version", "HTTP/1.1"},
          {"http.host", "example.org"},
          {"http.user_agent", "t"}}},
        {"TLS ClientHello",
         ClientHelloPacket,
         "Client Hello (SNI=example.org)",
         {{"tls.record.content_type", "22"},
          {"tls.handshake.type", "1"},
          {"tls.handshake.ciphersuite", "4865,4866"},
          {"tls.handshake.extensions_server_name", "example.org"},
          {"tls.handshake.extensions_alpn_str", "h2"},
          {"tls.handshake.extensions.supported_version", "772,771"}}},
        {"QUIC Initial of RFC 9001",
         QuicInitial,
         "Initial, DCID=8394c8f03e515708, PKN: 2, CRYPTO, PADDING (Client Hello (SNI=example.com))",
         {{"quic.version", "1"},
          {"quic.dcid", "8394c8f03e515708"},
          {"quic.packet_number", "2"},
          {"quic.length", "1182"},
          {"tls.handshake.extensions_server_name", "example.com"},
          {"tls.handshake.extensions_alpn_str", "alpn"}}},
        {"QUIC version 2 Initial of RFC 9369",
         QuicV2Initial,
         "Initial, DCID=8394c8f03e515708, PKN: 2, CRYPTO, PADDING (Client Hello (SNI=example.com))",
         {{"quic.version", "1798521807"},
          {"quic.long.packet_type", "1"},
          {"quic.packet_number", "2"},
          {"tls.handshake.extensions_server_name", "example.com"}}},
        {"DHCP Discover",
         DhcpDiscover,
         "DHCP Discover - Transaction ID 0xdeadbeef",
         {{"dhcp.option.dhcp", "1"}, {"dhcp.option.hostname", "quill"}, {"dhcp.id", "3735928559"}}},
        {"NTP client",
         NtpClient,
         "NTP Version 4, client",
         {{"ntp.stratum", "2"}, {"ntp.flags.vn", "4"}, {"ntp.flags.mode", "3"}}},
        {"ICMPv6 echo",
         Ipv6Echo,
         "Echo (ping) request id=0x1234, seq=2",
         {{"ipv6.hlim", "64"},
          {"ipv6.flow", "74565"},
          {"icmpv6.type", "128"},
          {"icmpv6.checksum.status", "Good"},
          {"icmpv6.echo.sequence_number", "2"}}},
        {"Neighbour solicitation",
         NeighbourSolicitation,
         "Neighbor Solicitation for 2001:db8::2",
         {{"icmpv6.type", "135"},
          {"icmpv6.opt.type", "1"},
          {"icmpv6.opt.src_linkaddr", "02:00:00:00:00:01"}}},
    };
    return cases;
}

}  // namespace

TEST(Dissect, EachProtocolGivesItsFieldsAndSummary) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const Packet p = c.Make();
        const Dissection d = Of(p);
        EXPECT_EQ(d.Info, c.Info);
        for (const auto& [name, value] : c.Fields)
            EXPECT_EQ(Values(d, name), value) << name;
        EXPECT_FALSE(HasMalformed(d));
        ExpectInside(d.Layers, p.size());
    }
}

TEST(Dissect, TheServerNameOfTlsAndQuicHellosIsKept) {
    EXPECT_EQ(Of(ClientHelloPacket()).ServerName, "example.org");
    EXPECT_EQ(Of(QuicInitial()).ServerName, "example.com");
}

// Every datagram cut at every length, and with each byte flipped: the dissector reads nothing
// past the end (the sanitizers watch), puts every field inside, and says where it fell short.
TEST(Dissect, DatagramsCutShortOrBentStayInsideTheirBytes) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const Packet whole = c.Make();
        // Every proper prefix, from empty to one byte short. Below 20 bytes no IPv4 header can be
        // whole (an IPv6 one needs 40), so each of those cuts must be flagged.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            // Exact-size copies, so that a read past the end is one past the allocation.
            const Packet cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            const Dissection d = Of(cut);
            ExpectInside(d.Layers, cut.size());
            if (length < 20) {
                EXPECT_TRUE(HasMalformed(d)) << length;
            }
        }
        // Only the first 400 positions are bent. A bent byte can still leave a valid datagram, so
        // only the bounds are checked, not a Malformed mark.
        for (std::size_t at = 0; at < whole.size() && at < 400; ++at) {
            Packet bent = whole;
            bent[at] ^= 0xFF;
            ExpectInside(Of(bent).Layers, bent.size());
        }
    }
}

TEST(Dissect, MalformedCasesNameWhatIsWrong) {
    struct Bad {
        const char* Name;
        Packet Bytes;
        const char* Text;
    };
    Packet badChecksum = EchoRequest();
    // Byte 10 is the high byte of the IPv4 header checksum, so the header no longer sums
    // correctly.
    badChecksum[10] ^= 1;
    Packet shortIhl = DnsQuery();
    // 0x44 keeps version 4 but sets a header length of 4 words, 16 bytes.
    shortIhl[0] = 0x44;
    Packet longTcpHeader = TcpPacket(1, 2, 0, 0, 0x002);
    // Byte 32 is offset 12 of the TCP header after a 20-byte IPv4 header: a data offset of 15
    // words, 60 bytes, longer than the segment.
    longTcpHeader[32] = 0xF0;
    // A question name that is only a pointer to offset 12 points at itself, so following it would
    // never end.
    Packet looping = UdpPacket(53, 51234, DnsBuilder(0x8180).Question("@12").Bytes());
    // An MSS option claiming 40 bytes where the options hold only four.
    Packet badOption = TcpPacket(1, 2, 0, 0, 0x002, {}, {2, 40, 0, 0});
    Packet badUdpLength = UdpPacket(1, 53, {0});
    // Byte 25 (20 + 5) is the low byte of the UDP length, set to 200 while the datagram is far
    // shorter.
    badUdpLength[25] = 200;
    const std::vector<Bad> cases = {
        {"IPv4 checksum", badChecksum, "Header checksum status: Bad"},
        {"IPv4 header length", shortIhl, "Malformed: header length 16 below 20"},
        {"TCP header length", longTcpHeader, "Malformed: header length 60 beyond the segment"},
        {"DNS pointer loop", looping, "Malformed: name runs past the message or loops"},
        {"TCP option length", badOption, "Malformed: TCP option 2 runs past the header"},
        {"UDP length", badUdpLength, "Malformed: length 200 does not fit the datagram"},
        {"not IP", {0x10, 0, 0, 0}, "Malformed: no IP version 4 or 6"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.Name);
        const Dissection d = Of(c.Bytes);
        bool found = false;
        // A std::function, so the lambda can call itself through the captured reference and search
        // every depth of the tree for the exact text.
        std::function<void(const std::vector<Field>&)> look = [&](const std::vector<Field>& fs) {
            for (const Field& f : fs) {
                found = found || f.Text == c.Text;
                look(f.Children);
            }
        };
        look(d.Layers);
        EXPECT_TRUE(found) << c.Text;
    }
}

TEST(Dissect, AnErrorCarryingOnlyTheFirstBytesOfADatagramIsNotMalformed) {
    for (std::uint8_t protocol : {std::uint8_t{6}, std::uint8_t{17}}) {
        const Packet whole = protocol == 6 ? TcpPacket(40000, 443, 5, 0, 0x002)
                                           : UdpPacket(40000, 33434, {1, 2, 3, 4});
        // The header of the datagram and eight bytes of its payload, as routers send them.
        Packet icmp = {11, 0, 0, 0, 0, 0, 0, 0};
        // 28 bytes are the 20-byte IPv4 header plus 8. That covers the whole UDP header, but for
        // TCP only the ports and sequence number, leaving its header cut.
        icmp.insert(icmp.end(), whole.begin(), whole.begin() + 28);
        const Dissection d = Of(Over4(1, icmp, 2));
        SCOPED_TRACE(protocol);
        EXPECT_FALSE(HasMalformed(d));
        EXPECT_EQ(Values(d, protocol == 6 ? "tcp.dstport" : "udp.dstport"),
                  protocol == 6 ? "443" : "33434");
        EXPECT_EQ(d.Info, "Time-to-live exceeded (Time to live exceeded in transit)");
    }
}

TEST(Dissect, SequenceNumbersReadRelativeToTheConnectionsStart) {
    // One context across a handshake and reply, fed in order, so each direction counts from its
    // own SYN. The client's 1000 and the server's 5000 both read as Seq=0, and later numbers are
    // relative to them.
    DissectContext context;
    const Packet syn = TcpPacket(51234, 443, 1000, 0, 0x002);
    const Packet synAck = TcpPacket(443, 51234, 5000, 1001, 0x012);
    const Packet ack = TcpPacket(51234, 443, 1001, 5001, 0x010);
    const Packet data = TcpPacket(443, 51234, 5001, 1001, 0x018, {'h', 'i'});
    EXPECT_EQ(Of(syn, &context).Info, "51234 \u2192 443 [SYN] Seq=0 Win=65535 Len=0");
    EXPECT_EQ(Of(synAck, &context).Info, "443 \u2192 51234 [SYN, ACK] Seq=0 Ack=1 Win=65535 Len=0");
    EXPECT_EQ(Of(ack, &context).Info, "51234 \u2192 443 [ACK] Seq=1 Ack=1 Win=65535 Len=0");
    const Dissection last = Of(data, &context);
    EXPECT_EQ(Values(last, "tcp.seq"), "1");
    EXPECT_EQ(Values(last, "tcp.ack"), "1");
    EXPECT_EQ(Values(last, "tcp.len"), "2");
    // A connection first seen in its middle counts from the segment before the first one seen.
    DissectContext late;
    EXPECT_EQ(Values(Of(data, &late), "tcp.seq"), "1");
    // A packet read alone knows no connection: a SYN is its own start, and any other segment
    // reads as its raw numbers, never as 0.
    EXPECT_EQ(Of(syn).Info, "51234 \u2192 443 [SYN] Seq=0 Win=65535 Len=0");
    EXPECT_EQ(Of(synAck).Info, "443 \u2192 51234 [SYN, ACK] Seq=0 Ack=1001 Win=65535 Len=0");
    EXPECT_EQ(Of(data).Info, "443 \u2192 51234 [PSH, ACK] Seq=5001 Ack=1001 Win=65535 Len=2");
}

TEST(QuicInitialKeys, EachVersionHasItsOwnSaltAndLabels) {
    const Packet dcid = FromHex("8394c8f03e515708");
    // Joins Hex(byte, 2) for each byte with the first two characters of each result dropped, to
    // compare with the hex strings below.
    const auto hex = [](const std::uint8_t* bytes, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += Hex(bytes[i], 2).substr(2);
        return text;
    };
    // RFC 9001 A.1 and RFC 9369 A.1: the client's key, IV and header protection key.
    const struct {
        std::uint32_t Version;
        const char* Key;
        const char* Iv;
        const char* Hp;
    } cases[] = {
        {QuicVersion1, "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
         "9f50449e04a0e810283a1e9933adedd2"},
        {QuicVersion2, "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f",
         "45b95e15235d6f45a6b19cbcb0294ba9"},
    };
    for (const auto& c : cases) {
        QuicInitialKeys keys;
        // true asks for the keys of the side whose values the table lists, and c.Version picks the
        // version's salt and labels.
        ASSERT_TRUE(
            DeriveQuicInitialKeys(ByteView(dcid.data(), dcid.size()), true, keys, c.Version));
        EXPECT_EQ(hex(keys.Key, 16), c.Key) << c.Version;
        EXPECT_EQ(hex(keys.Iv, 12), c.Iv) << c.Version;
        EXPECT_EQ(hex(keys.Hp, 16), c.Hp) << c.Version;
    }
    QuicInitialKeys keys;
    // An unlisted version yields no keys and a false result.
    EXPECT_FALSE(DeriveQuicInitialKeys(ByteView(dcid.data(), dcid.size()), true, keys, 0xff00001d))
        << "a draft version's keys are not known";
}

TEST(Dissect, QuicInitialServerNameReadsBothVersionsFromTheUdpPayload) {
    for (const char* hex : {Rfc9001ClientInitial, Rfc9369ClientInitial}) {
        Packet payload = FromHex(hex);
        EXPECT_EQ(QuicInitialServerName(ByteView(payload.data(), payload.size())), "example.com");
        // Flipping the last byte, which lies in the authentication tag, makes decryption fail, so
        // no name is returned.
        payload[payload.size() - 1] ^= 1;
        EXPECT_EQ(QuicInitialServerName(ByteView(payload.data(), payload.size())), "");
    }
}

TEST(Dissect, AQuicInitialThatDoesNotAuthenticateStaysProtected) {
    Packet p = QuicInitial();
    p[p.size() - 1] ^= 1;
    const Dissection d = Of(p);
    // The destination connection id is still shown, but no packet number field appears and no
    // server name is kept.
    EXPECT_EQ(Values(d, "quic.dcid"), "8394c8f03e515708");
    EXPECT_EQ(FindField(d.Layers, "quic.packet_number"), nullptr);
    EXPECT_TRUE(d.ServerName.empty());
}
