/*
 * Tests the sock_diag codec: ReadDiagReply and the two request builders. ReadDiagReply turns one
 * received datagram of netlink messages into SocketEntry rows and reports Done, More or Failed
 * with an errno. ExactSocketRequest and SocketDumpRequest build the requests. Replies are built by
 * hand from the kernel's own structs through Message, Socket and Status, or taken whole from
 * recorded kernel bytes. That checks the parser against both the exact layout and real trailing
 * attributes. Request tests copy the built bytes back into the same structs, reading them as the
 * kernel would.
 */
#include "core/processes/SockDiagMessages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cstring>
#include <string>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte; a trailing odd digit is ignored because the loop needs a full
// pair, and std::stoi throws on a non-hex pair, failing the test.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Tries IPv4 first so dotted text becomes a four-byte V4 address; any other text must parse as
// IPv6, and a failure is reported as a test error naming the text.
IpAddress Address(const char* text) {
    std::uint8_t bytes[16] = {};
    if (inet_pton(AF_INET, text, bytes) == 1)
        return IpAddress::V4({bytes[0], bytes[1], bytes[2], bytes[3]});
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
    return IpAddress::V6(bytes);
}

Endpoint At(const char* address, std::uint16_t port) {
    return Endpoint{Address(address), port};
}

// Replies the kernel (Linux 6.18) sent, whole: the answer to a single TCP lookup that found the
// listener 127.0.0.5:40010 (inode 226348), and to a UDP lookup that found an IPv6-only socket
// bound to [::1]:40011 (inode 226350). Both carry the attributes the kernel always adds.
const char* const ListenerReply =
    "7c00000014000000070000003b690000020a00009c4a00007f000005000000000000000000000000000000000000"
    "00000000000000000000000000000110000000000000000000000000000005000000000000002c74030005000800"
    "0000000008000f00000000000c00150001000000000000000600160052000000";
const char* const V6OnlyUdpReply =
    "8400000014000000070000003b6900000a0700009c4b000000000000000000000000000000000001000000000000"
    "00000000000000000000000000000210000000000000000000000000000000000000000000002e74030005000800"
    "0000000005000b000100000008000f00000000000c00150001000000000000000600160010000000";

// One netlink message of `type` with `payload`, padded to four bytes.
Bytes Message(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
              const Bytes& payload) {
    nlmsghdr header{};
    // The length counts header and payload but not the padding added below, as netlink lengths do.
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + payload.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    Bytes bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // Rounds up to a multiple of four: a 16-byte header with a 72-byte body stays 88, while a
    // 3-byte payload would give 19 and pad to 20.
    bytes.resize((bytes.size() + 3) & ~std::size_t{3});
    return bytes;
}

// Ports go in network order and addresses are written by inet_pton for the given family; any
// attribute bytes follow the fixed part unchanged, and fields not passed, such as the cookie, stay
// zero.
Bytes Socket(std::uint8_t family, std::uint8_t state, const char* local, std::uint16_t localPort,
             const char* remote, std::uint16_t remotePort, std::uint32_t uid, std::uint32_t inode,
             const Bytes& attributes = {}) {
    inet_diag_msg message{};
    message.idiag_family = family;
    message.idiag_state = state;
    message.id.idiag_sport = htons(localPort);
    message.id.idiag_dport = htons(remotePort);
    inet_pton(family, local, message.id.idiag_src);
    inet_pton(family, remote, message.id.idiag_dst);
    message.idiag_uid = uid;
    message.idiag_inode = inode;
    Bytes bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    bytes.insert(bytes.end(), attributes.begin(), attributes.end());
    return bytes;
}

// The errno field carried by NLMSG_ERROR and NLMSG_DONE payloads, in host order and negative for
// an error.
Bytes Status(std::int32_t status) {
    Bytes bytes(sizeof status);
    std::memcpy(bytes.data(), &status, sizeof status);
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Every test reaches the parser through here with the sequence it expects; messages carrying
// another sequence are skipped, as the dump test shows.
DiagReplyPart Read(const Bytes& bytes, std::uint32_t sequence, std::vector<SocketEntry>& out) {
    return ReadDiagReply(ByteView(bytes.data(), bytes.size()), sequence, out);
}

TEST(DiagReply, ReadsWhatTheKernelSent) {
    std::vector<SocketEntry> out;
    DiagReplyPart part = Read(FromHex(ListenerReply), 7, out);
    EXPECT_EQ(part.Status, DiagReplyStatus::Done);  // a single lookup's answer ends the reply
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Family, AF_INET);
    EXPECT_EQ(out[0].State, static_cast<std::uint8_t>(SocketState::Listen));
    EXPECT_EQ(out[0].Local, At("127.0.0.5", 40010));
    EXPECT_EQ(out[0].Remote, At("0.0.0.0", 0));
    EXPECT_EQ(out[0].Uid, 0u);
    EXPECT_EQ(out[0].Inode, 226348u);
    EXPECT_FALSE(out[0].V6Only);

    out.clear();
    part = Read(FromHex(V6OnlyUdpReply), 7, out);
    EXPECT_EQ(part.Status, DiagReplyStatus::Done);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Family, AF_INET6);
    EXPECT_EQ(out[0].State, static_cast<std::uint8_t>(SocketState::Close));
    EXPECT_EQ(out[0].Local, At("::1", 40011));
    EXPECT_EQ(out[0].Remote, At("::", 0));
    EXPECT_EQ(out[0].Inode, 226350u);
    EXPECT_TRUE(out[0].V6Only);
}

// The family stays AF_INET6, the socket's own, while both mapped addresses read as plain IPv4, so
// they compare equal to endpoints built from dotted text.
TEST(DiagReply, IpvFourMappedAddressesReadAsIpvFour) {
    std::vector<SocketEntry> out;
    Read(Message(
             SOCK_DIAG_BY_FAMILY, 0, 1,
             Socket(AF_INET6, 1, "::ffff:198.18.0.1", 443, "::ffff:198.18.0.2", 50000, 1000, 42)),
         1, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Family, AF_INET6);
    EXPECT_EQ(out[0].Local, At("198.18.0.1", 443));
    EXPECT_EQ(out[0].Remote, At("198.18.0.2", 50000));
    EXPECT_EQ(out[0].Uid, 1000u);
}

TEST(DiagReply, DumpsRunOverDatagramsUntilDone) {
    std::vector<SocketEntry> out;
    const Bytes first =
        Join({Message(SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 9,
                      Socket(AF_INET, 10, "0.0.0.0", 22, "0.0.0.0", 0, 0, 100)),
              Message(SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 8,  // an older request's late answer
                      Socket(AF_INET, 10, "0.0.0.0", 23, "0.0.0.0", 0, 0, 999)),
              Message(SOCK_DIAG_BY_FAMILY, NLM_F_MULTI | NLM_F_DUMP_INTR, 9,
                      Socket(AF_INET, 1, "127.0.0.1", 22, "127.0.0.1", 40000, 0, 101))});
    // Three messages in one datagram with a stray sequence 8 between two of sequence 9; the stray
    // one is dropped, so only inodes 100 and 101 are kept. NLM_F_MULTI without NLMSG_DONE leaves
    // the status at More. NLM_F_DUMP_INTR on the last message sets Interrupted, telling the caller
    // the kernel's table changed during the dump.
    DiagReplyPart part = Read(first, 9, out);
    EXPECT_EQ(part.Status, DiagReplyStatus::More);
    EXPECT_TRUE(part.Interrupted);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Inode, 100u);
    EXPECT_EQ(out[1].Inode, 101u);

    // The closing datagram holds only NLMSG_DONE with status zero. It ends the reply and adds no
    // rows, while out keeps what the first datagram appended.
    part = Read(Message(NLMSG_DONE, NLM_F_MULTI, 9, Status(0)), 9, out);
    EXPECT_EQ(part.Status, DiagReplyStatus::Done);
    EXPECT_EQ(out.size(), 2u);
}

TEST(DiagReply, RefusalsGiveTheKernelsError) {
    const struct {
        const char* Name;
        Bytes Reply;
        int Error;
    } cases[] = {
        {"no such socket", Message(NLMSG_ERROR, 0, 3, Status(-ENOENT)), ENOENT},
        {"a dump that failed", Message(NLMSG_DONE, NLM_F_MULTI, 3, Status(-EINTR)), EINTR},
        {"an error without its code", Message(NLMSG_ERROR, 0, 3, Bytes{}), EBADMSG},
    };
    // A negative errno in NLMSG_ERROR or in NLMSG_DONE fails with the positive errno. An error
    // message too short to hold its code fails with EBADMSG.
    for (const auto& c : cases) {
        std::vector<SocketEntry> out;
        const DiagReplyPart part = Read(c.Reply, 3, out);
        EXPECT_EQ(part.Status, DiagReplyStatus::Failed) << c.Name;
        EXPECT_EQ(part.Error, c.Error) << c.Name;
        EXPECT_TRUE(out.empty()) << c.Name;
    }
}

TEST(DiagReply, MalformedRepliesFailWithoutReadingPastThem) {
    // Every cut of a real reply: the header's length runs past what is left.
    const Bytes whole = FromHex(V6OnlyUdpReply);
    // Each prefix, from one byte to one short of the whole, must fail with EBADMSG and add no row,
    // whether the header itself is cut or its length runs past the end.
    for (std::size_t size = 1; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        std::vector<SocketEntry> out;
        const DiagReplyPart part = Read(cut, 7, out);
        EXPECT_EQ(part.Status, DiagReplyStatus::Failed) << size;
        EXPECT_EQ(part.Error, EBADMSG) << size;
        EXPECT_TRUE(out.empty()) << size;
    }

    // The body is 72 bytes, the size of inet_diag_msg, so only the length is wrong once all four
    // of its bytes are zeroed, which works on either byte order.
    Bytes zeroLength = Message(SOCK_DIAG_BY_FAMILY, 0, 7, Bytes(72));
    zeroLength[0] = zeroLength[1] = zeroLength[2] = zeroLength[3] = 0;
    // Eight zero bytes after the fixed part read as an attribute header whose length is zero, so a
    // walk over attributes would never advance.
    Bytes zeroAttribute = Message(SOCK_DIAG_BY_FAMILY, 0, 7,
                                  Socket(AF_INET, 7, "0.0.0.0", 1, "0.0.0.0", 0, 0, 5, Bytes(8)));
    Bytes longAttribute = Message(
        SOCK_DIAG_BY_FAMILY, 0, 7,
        Socket(AF_INET, 7, "0.0.0.0", 1, "0.0.0.0", 0, 0, 5, Bytes{0xff, 0x00, 11, 0, 1, 0, 0, 0}));
    const struct {
        const char* Name;
        Bytes Reply;
    } cases[] = {
        {"a length of zero (which would never move on)", zeroLength},
        {"a socket message shorter than its fixed part",
         Message(SOCK_DIAG_BY_FAMILY, 0, 7, Bytes(40))},
        {"an attribute of length zero", zeroAttribute},
        {"an attribute longer than its message", longAttribute},
    };
    // Each case must fail whole, with EBADMSG and no partial rows, even where a header or the
    // fixed part was readable.
    for (const auto& c : cases) {
        std::vector<SocketEntry> out;
        const DiagReplyPart part = Read(c.Reply, 7, out);
        EXPECT_EQ(part.Status, DiagReplyStatus::Failed) << c.Name;
        EXPECT_EQ(part.Error, EBADMSG) << c.Name;
        EXPECT_TRUE(out.empty()) << c.Name;
    }
}

// The request's fields as the kernel reads them.
inet_diag_req_v2 RequestBody(const Bytes& request, nlmsghdr& header) {
    // The request must be exactly one header and one inet_diag_req_v2 with no attributes; the
    // header is copied out through the reference and the body returned.
    EXPECT_EQ(request.size(), sizeof(nlmsghdr) + sizeof(inet_diag_req_v2));
    std::memcpy(&header, request.data(), sizeof header);
    inet_diag_req_v2 body{};
    std::memcpy(&body, request.data() + sizeof header, sizeof body);
    return body;
}

TEST(DiagRequest, SingleLookupsPutEachEndWhereTheKernelLooksForIt) {
    // TCP takes the request's source as the local end; UDP takes it as the sender, the remote.
    const Endpoint local = At("127.0.0.5", 40001);
    const Endpoint remote = At("127.0.0.6", 40002);
    const struct {
        std::uint8_t Protocol;
        Endpoint Source;
        Endpoint Destination;
    } cases[] = {
        {OwnerProtocolTcp, local, remote},
        {OwnerProtocolUdp, remote, local},
    };
    // The same local and remote are passed for both protocols, and only where they land in the
    // request differs, per the table above.
    for (const auto& c : cases) {
        nlmsghdr header{};
        const inet_diag_req_v2 body =
            RequestBody(ExactSocketRequest(11, c.Protocol, local, remote), header);
        EXPECT_EQ(header.nlmsg_len, sizeof(nlmsghdr) + sizeof(inet_diag_req_v2));
        EXPECT_EQ(header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
        EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST);  // one socket, not a dump
        EXPECT_EQ(header.nlmsg_seq, 11u);
        // Four-byte addresses give AF_INET, and only the first four bytes of each address field
        // are compared.
        EXPECT_EQ(body.sdiag_family, AF_INET);
        EXPECT_EQ(body.sdiag_protocol, c.Protocol);
        EXPECT_EQ(ntohs(body.id.idiag_sport), c.Source.Port);
        EXPECT_EQ(ntohs(body.id.idiag_dport), c.Destination.Port);
        EXPECT_EQ(std::memcmp(body.id.idiag_src, c.Source.Address.Bytes.data(), 4), 0);
        EXPECT_EQ(std::memcmp(body.id.idiag_dst, c.Destination.Address.Bytes.data(), 4), 0);
        // Both cookie words are INET_DIAG_NOCOOKIE, so the kernel matches by addresses and ports
        // alone.
        EXPECT_EQ(body.id.idiag_cookie[0], INET_DIAG_NOCOOKIE);
        EXPECT_EQ(body.id.idiag_cookie[1], INET_DIAG_NOCOOKIE);
    }

    nlmsghdr header{};
    const inet_diag_req_v2 body = RequestBody(
        ExactSocketRequest(12, OwnerProtocolTcp, At("2001:db8::1", 443), At("2001:db8::2", 5)),
        header);
    // Sixteen-byte addresses switch the family to AF_INET6 and fill the whole address fields.
    EXPECT_EQ(body.sdiag_family, AF_INET6);
    EXPECT_EQ(std::memcmp(body.id.idiag_src, Address("2001:db8::1").Bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(body.id.idiag_dst, Address("2001:db8::2").Bytes.data(), 16), 0);
}

TEST(DiagRequest, DumpsAskForEverySocketInTheStates) {
    nlmsghdr header{};
    const inet_diag_req_v2 body =
        RequestBody(SocketDumpRequest(5, OwnerProtocolUdp, AF_INET6, 1u << 10), header);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
    EXPECT_EQ(body.sdiag_family, AF_INET6);
    EXPECT_EQ(body.sdiag_protocol, OwnerProtocolUdp);
    EXPECT_EQ(body.idiag_states, 1u << 10);
}

}  // namespace
}  // namespace quillon
