/*
 * Checks DNS name learning. DnsAnswerNames maps each A or AAAA address in a response to the name
 * that was asked, following CNAME chains written in any order and any case. It gives nothing when
 * the message is not a single-question IN response without error. Helpers turn built bytes into a
 * ByteView and learned names into pairs of address text and name. Further tests feed looping, cut
 * and oversized names, bound ReadDnsName's pointer following, read DNS over TCP framing, and build
 * reverse lookup names.
 */
#include "core/names/DnsNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/names/DnsMessage.h"
#include "tests/core/names/DnsFixtures.h"

namespace quillon {
namespace {

using test::DnsBuilder;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The view borrows the vector's storage, so the vector must outlive every use of the view.
ByteView View(const std::vector<std::uint8_t>& bytes) {
    return {bytes.data(), bytes.size()};
}

// Address text and name of each learned name, all from DNS.
Pairs Named(const std::vector<LearnedName>& learned) {
    // Order is kept as returned, so the tests check the order of answers too. A wrong source fails
    // the calling test without stopping it.
    Pairs pairs;
    for (const LearnedName& name : learned) {
        EXPECT_EQ(name.Source, NameSource::Dns);
        pairs.emplace_back(IpAddressText(name.Address), name.Name);
    }
    return pairs;
}

Pairs Answers(const std::vector<std::uint8_t>& message) {
    return Named(DnsAnswerNames(View(message)));
}

// "@12" as an owner points back at the question name. Names come back in lower case, and a CNAME
// loop ends the chain without losing what was found. Records of class 3, including a CNAME, are
// not followed, so alias.example's address is no answer. An A record of 5 bytes or an AAAA of 4 is
// skipped while the rest is still read. Flags 0x0100 mark a query, 0x8183 carries RCODE 3, and
// 0xA180 carries opcode 4; each yields nothing.
TEST(DnsAnswerNames, EveryAddressGetsTheNameAskedThroughCnameChains) {
    const struct {
        const char* Case;
        std::vector<std::uint8_t> Message;
        Pairs Expected;
    } cases[] = {
        {"one A record",
         DnsBuilder().Question("lookup.example").A("lookup.example", {198, 18, 0, 1}).Bytes(),
         {{"198.18.0.1", "lookup.example"}}},
        {"IPv4 through two CNAMEs, owners compressed",
         DnsBuilder()
             .Question("www.example")
             .Cname("@12", "cdn.example.net")
             .Cname("cdn.example.net", "edge.cdn.test")
             .A("edge.cdn.test", {198, 18, 0, 2})
             .A("edge.cdn.test", {198, 18, 0, 3})
             .Bytes(),
         {{"198.18.0.2", "www.example"}, {"198.18.0.3", "www.example"}}},
        {"IPv6 through a CNAME given after its address",
         DnsBuilder()
             .Question("v6.example", 28)
             .Aaaa("edge.example", "2001:db8::10")
             .Cname("v6.example", "edge.example")
             .Bytes(),
         {{"2001:db8::10", "v6.example"}}},
        {"names differ only in case",
         DnsBuilder()
             .Question("WWW.Example.TEST")
             .Cname("www.example.test", "Edge.Example.Test")
             .A("EDGE.example.test", {198, 18, 0, 4})
             .Bytes(),
         {{"198.18.0.4", "www.example.test"}}},
        {"a record off the chain is no answer to the question",
         DnsBuilder()
             .Question("lookup.example")
             .A("lookup.example", {198, 18, 0, 5})
             .A("bank.example", {198, 18, 0, 6})
             .Bytes(),
         {{"198.18.0.5", "lookup.example"}}},
        {"a CNAME loop ends the chain",
         DnsBuilder()
             .Question("a.example")
             .Cname("a.example", "b.example")
             .Cname("b.example", "a.example")
             .A("b.example", {198, 18, 0, 7})
             .Bytes(),
         {{"198.18.0.7", "a.example"}}},
        {"wrong classes are not answers",
         DnsBuilder()
             .Question("lookup.example")
             .A("lookup.example", {198, 18, 0, 8}, 3)
             .Record("lookup.example", 5, test::WireName("alias.example"), 3)
             .A("alias.example", {198, 18, 0, 9})
             .A("lookup.example", {198, 18, 0, 10})
             .Bytes(),
         {{"198.18.0.10", "lookup.example"}}},
        {"an address of the wrong length is skipped",
         DnsBuilder()
             .Question("lookup.example")
             .Record("lookup.example", 1, {198, 18, 0, 11, 0})
             .Record("lookup.example", 28, {198, 18, 0, 12})
             .A("lookup.example", {198, 18, 0, 13})
             .Bytes(),
         {{"198.18.0.13", "lookup.example"}}},
        {"a question of class CH",
         DnsBuilder().Question("x.example", 1, 3).A("x.example", {1, 2, 3, 4}).Bytes(),
         {}},
        {"a query, not a response",
         DnsBuilder(0x0100).Question("x.example").A("x.example", {198, 18, 0, 1}).Bytes(),
         {}},
        {"NXDOMAIN",
         DnsBuilder(0x8183).Question("x.example").A("x.example", {198, 18, 0, 1}).Bytes(),
         {}},
        {"a NOTIFY response (opcode 4)",
         DnsBuilder(0xA180).Question("x.example").A("x.example", {198, 18, 0, 1}).Bytes(),
         {}},
        {"two questions",
         DnsBuilder()
             .Question("x.example")
             .Question("y.example")
             .A("x.example", {198, 18, 0, 1})
             .Bytes(),
         {}},
        {"a question that is no host name",
         DnsBuilder().Question("bad name.example").A("bad name.example", {198, 18, 0, 1}).Bytes(),
         {}},
        {"a reverse question", DnsBuilder().Question("1.0.18.198.in-addr.arpa", 12).Bytes(), {}},
    };
    // An empty Expected means the whole message yields nothing, not only that some record went
    // unmatched.
    for (const auto& c : cases)
        EXPECT_EQ(Answers(c.Message), c.Expected) << c.Case;
}

// The question name starts at offset 12 with its length byte 4, so offset 14 is the second
// character of "aaab". Setting it to '.' makes the single label "a.ab". Printed as text, that name
// would read the same as the two labels "a" and "ab" followed by example, so the message must give
// nothing.
TEST(DnsAnswerNames, ALabelHoldingADotIsNoName) {
    // "a.ab" as one label must not pass for the two labels "a" and "ab".
    const std::vector<std::uint8_t> plain =
        DnsBuilder().Question("aaab.example").A("@12", {198, 18, 0, 1}).Bytes();
    std::vector<std::uint8_t> dotted = plain;
    dotted[12 + 2] = '.';
    EXPECT_EQ(Answers(plain), (Pairs{{"198.18.0.1", "aaab.example"}}));
    EXPECT_EQ(Answers(dotted), Pairs{});
}

// Names whose pointers loop, point forward or run past the message.
TEST(DnsAnswerNames, HostileNamesEndReadingAndNeverLoop) {
    // ID 0x1234, response flags, one question, one answer and no other records. Each case's bytes
    // follow from offset 12, where the question name is read.
    const std::vector<std::uint8_t> header = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    auto message = [&](std::vector<std::uint8_t> rest) {
        std::vector<std::uint8_t> out = header;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const struct {
        const char* Case;
        std::vector<std::uint8_t> Message;
    } cases[] = {
        {"a pointer to itself", message({0xC0, 12, 0, 1, 0, 1})},
        {"a pointer forward", message({0xC0, 14, 1, 'a', 0, 0, 1, 0, 1})},
        {"a label then a pointer back to it", message({1, 'a', 0xC0, 12, 0, 1, 0, 1})},
        {"a reserved label type", message({0x40, 'a', 0, 0, 1, 0, 1})},
        {"a label longer than the message", message({60, 'a', 'b'})},
        {"a pointer cut in half", message({1, 'a', 0xC0})},
        {"no final zero", message({1, 'a', 1, 'b'})},
    };
    // Each case must give nothing, and returning at all shows that reading ended.
    for (const auto& c : cases)
        EXPECT_EQ(Answers(c.Message), Pairs{}) << c.Case;
}

// "a" fills offsets 0 to 2, then 17 pointers sit at offsets 3, 5, ..., 35, each pointing to the
// one before it and the first to offset 0. From pointerAt[15] it takes 16 jumps to reach the
// label. The returned offset is just past that first pointer, where the name ended in place; from
// pointerAt[16] the 17th jump is refused.
TEST(ReadDnsName, FollowsAtMostSixteenPointers) {
    // "a" at offset 0, then a run of pointers, each to the one before it.
    std::vector<std::uint8_t> bytes = {1, 'a', 0};
    std::vector<std::size_t> pointerAt;
    std::size_t previous = 0;
    for (int i = 0; i < 17; ++i) {
        pointerAt.push_back(bytes.size());
        test::PutU16(bytes, 0xC000 | static_cast<unsigned>(previous));
        previous = pointerAt.back();
    }
    DnsWireName name;
    EXPECT_EQ(ReadDnsName(View(bytes), pointerAt[15], name), pointerAt[15] + 2);  // 16 jumps
    // The literal is split so the hex escape does not swallow the 'a'; written as "\x01a" it would
    // be the single byte 0x1a.
    EXPECT_EQ(name, std::string("\x01"
                                "a"));
    EXPECT_FALSE(ReadDnsName(View(bytes), pointerAt[16], name));  // 17
}

// Every prefix of the whole message, from empty to one byte short, is parsed on its own. What it
// yields must be a leading part of the full answer list and must never shrink as more bytes
// arrive, so a record counts only once it is whole.
TEST(DnsAnswerNames, ACutMessageGivesOnlyTheRecordsThatArrivedWhole) {
    const std::vector<std::uint8_t> whole = DnsBuilder()
                                                .Question("www.example")
                                                .Cname("@12", "edge.example")
                                                .A("edge.example", {198, 18, 0, 1})
                                                .Aaaa("edge.example", "2001:db8::1")
                                                .Bytes();
    const Pairs all = Answers(whole);
    ASSERT_EQ(all, (Pairs{{"198.18.0.1", "www.example"}, {"2001:db8::1", "www.example"}}));
    std::size_t learned = 0;
    for (std::size_t size = 0; size < whole.size(); ++size) {
        // A copy of exactly `size` bytes, so the sanitizer sees any read beyond the cut.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + size);
        const Pairs got = Answers(cut);
        ASSERT_LE(got.size(), all.size()) << size;
        EXPECT_EQ(got, Pairs(all.begin(), all.begin() + static_cast<long>(got.size()))) << size;
        // The count may only grow as the cut moves later.
        EXPECT_GE(got.size(), learned) << size;
        learned = got.size();
    }
    EXPECT_EQ(learned, 1u);  // one byte short, the AAAA record is not taken
}

TEST(DnsAnswerNames, NamesOfMoreThan255BytesAreRefused) {
    std::string longName;
    for (int i = 0; i < 4; ++i)
        longName += std::string(63, static_cast<char>('a' + i)) + ".";
    // 63 is the largest a single label may be, so each label is legal on its own and only the
    // whole name is too long.
    longName += "example";  // 4 * 64 + 8 + 1 bytes in wire form
    const std::vector<std::uint8_t> message =
        DnsBuilder().Question(longName).A("@12", {198, 18, 0, 1}).Bytes();
    EXPECT_EQ(Answers(message), Pairs{});
}

// Two framed messages sit in one segment and are read in order, each behind its own two-byte
// length.
TEST(DnsTcpAnswerNames, ReadsEachMessageBehindItsLength) {
    const auto first = DnsBuilder().Question("one.example").A("@12", {198, 18, 0, 1}).Bytes();
    const auto second = DnsBuilder().Question("two.example").A("@12", {198, 18, 0, 2}).Bytes();
    std::vector<std::uint8_t> segment = test::TcpFramed(first);
    const auto framed = test::TcpFramed(second);
    segment.insert(segment.end(), framed.begin(), framed.end());
    EXPECT_EQ(Named(DnsTcpAnswerNames(View(segment))),
              (Pairs{{"198.18.0.1", "one.example"}, {"198.18.0.2", "two.example"}}));

    // The segment ends inside the second message's answer: the first still counts.
    segment.resize(segment.size() - 1);
    EXPECT_EQ(Named(DnsTcpAnswerNames(View(segment))), (Pairs{{"198.18.0.1", "one.example"}}));
    // Without the length in front, the bytes are no message.
    EXPECT_EQ(Named(DnsTcpAnswerNames(View(first))), Pairs{});
}

// For IPv4 the octets are reversed before in-addr.arpa. For IPv6 the bytes are taken last first,
// each as its low nibble then its high nibble, before ip6.arpa. The final bytes 00 0a 00 01
// therefore give the leading "1.0.0.0.a.0.0.0".
TEST(ReverseQueryName, WritesTheArpaNameOfEitherVersion) {
    EXPECT_EQ(ReverseQueryName(IpAddress::V4({198, 18, 0, 7})), "7.0.18.198.in-addr.arpa");
    const auto v6 = test::Ipv6Bytes("2001:db8::a:1");
    EXPECT_EQ(ReverseQueryName(IpAddress::V6(v6.data())),
              "1.0.0.0.a.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
}

}  // namespace
}  // namespace quillon
