/*
 * Builds inet_diag requests as raw netlink bytes and turns the kernel's replies into SocketEntry
 * values. Request frames an inet_diag_req_v2 behind an nlmsghdr. ExactSocketRequest fills that
 * body for one conversation, and SocketDumpRequest fills it for a whole protocol and family.
 * ReadDiagReply walks one datagram message by message: it skips other sequences and no-ops, and it
 * stops at DONE, at ERROR, or at a single non-multipart answer. It turns each SOCK_DIAG_BY_FAMILY
 * message into an entry with EntryOf and ReadAttributes, but only after checking its length. Reply
 * fields are copied out with memcpy, so unaligned offsets are harmless.
 */
#include "core/processes/SockDiagMessages.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quillon {

namespace {

constexpr std::size_t HeaderSize = sizeof(nlmsghdr);
constexpr std::size_t MessageSize = sizeof(inet_diag_msg);
constexpr std::size_t AttributeHeaderSize = 4;  // struct rtattr / nlattr: length, type

// The offsets and length checks below rely on these sizes; the build stops if the headers differ.
static_assert(HeaderSize == 16 && MessageSize == 72, "netlink layouts as the kernel sends them");

// Rounds up to a multiple of 4, the padding of netlink messages and attributes: 5 becomes 8, and 8
// stays 8.
constexpr std::size_t Align4(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

// Host-order fields of a netlink message; the caller has checked the bytes are there.
std::uint16_t HostU16(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
std::uint32_t HostU32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
std::int32_t HostI32(const std::uint8_t* at) {
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Copies address.Size() bytes; any words it leaves keep the zeros of the value-initialized request
// body.
void PutAddress(__be32 (&field)[4], const IpAddress& address) {
    std::memcpy(field, address.Bytes.data(), address.Size());
}

std::vector<std::uint8_t> Request(std::uint32_t sequence, std::uint16_t flags,
                                  const inet_diag_req_v2& body) {
    nlmsghdr header{};
    // The length covers the 16-byte header plus the body.
    header.nlmsg_len = static_cast<std::uint32_t>(HeaderSize + sizeof body);
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    std::vector<std::uint8_t> bytes(header.nlmsg_len);
    std::memcpy(bytes.data(), &header, HeaderSize);
    std::memcpy(bytes.data() + HeaderSize, &body, sizeof body);
    return bytes;
}

// An address of the socket's family as the datagrams carry it: IPv4-mapped IPv6 as IPv4.
IpAddress AddressOf(std::uint8_t family, const std::uint8_t* bytes) {
    // Any family other than AF_INET6 is read from the first four bytes as IPv4.
    if (family != AF_INET6)
        return IpAddress::V4({bytes[0], bytes[1], bytes[2], bytes[3]});
    static const std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mappedPrefix, sizeof mappedPrefix) == 0)
        return IpAddress::V4({bytes[12], bytes[13], bytes[14], bytes[15]});
    return IpAddress::V6(bytes);
}

SocketEntry EntryOf(ByteView message) {
    const std::uint8_t* m = message.data();
    SocketEntry entry;
    entry.Family = m[offsetof(inet_diag_msg, idiag_family)];
    entry.State = m[offsetof(inet_diag_msg, idiag_state)];
    const std::size_t id = offsetof(inet_diag_msg, id);
    entry.Local.Port = message.U16(id + offsetof(inet_diag_sockid, idiag_sport));
    entry.Remote.Port = message.U16(id + offsetof(inet_diag_sockid, idiag_dport));
    entry.Local.Address = AddressOf(entry.Family, m + id + offsetof(inet_diag_sockid, idiag_src));
    entry.Remote.Address = AddressOf(entry.Family, m + id + offsetof(inet_diag_sockid, idiag_dst));
    const std::size_t cookie = id + offsetof(inet_diag_sockid, idiag_cookie);
    // The cookie is two 32-bit words with the low word first: words 1 and 2 give 0x200000001.
    entry.Cookie = std::uint64_t{HostU32(m + cookie)} | std::uint64_t{HostU32(m + cookie + 4)}
                                                            << 32;
    entry.Uid = HostU32(m + offsetof(inet_diag_msg, idiag_uid));
    entry.Inode = HostU32(m + offsetof(inet_diag_msg, idiag_inode));
    return entry;
}

// Reads the attributes after the fixed part; false when one runs past the message.
bool ReadAttributes(ByteView attributes, SocketEntry& entry) {
    std::size_t at = 0;
    // Fewer than four trailing bytes cannot hold an attribute header and are ignored.
    while (at + AttributeHeaderSize <= attributes.size()) {
        const std::size_t length = HostU16(attributes.data() + at);
        // The mask clears the nested and byte-order flag bits, leaving the bare type.
        const std::uint16_t type = HostU16(attributes.data() + at + 2) & NLA_TYPE_MASK;
        // A length under 4 would leave `at` where it is and loop forever. Comparing against the
        // remaining bytes, rather than adding, cannot overflow because `at` never passes the size.
        if (length < AttributeHeaderSize || length > attributes.size() - at)
            return false;
        // The V6Only value needs at least one byte after the header.
        if (type == INET_DIAG_SKV6ONLY && length > AttributeHeaderSize)
            entry.V6Only = attributes.U8(at + AttributeHeaderSize) != 0;
        // A length of 5 moves to the next attribute 8 bytes on; padding that runs past the end
        // simply ends the loop.
        at += Align4(length);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> ExactSocketRequest(std::uint32_t sequence, std::uint8_t protocol,
                                             const Endpoint& local, const Endpoint& remote) {
    inet_diag_req_v2 body{};
    // The family follows `local`, since the caller has made both ends the same version.
    body.sdiag_family = local.Address.IsV6() ? AF_INET6 : AF_INET;
    body.sdiag_protocol = protocol;
    // All bits set accepts a socket in any state.
    body.idiag_states = ~0u;
    // NOCOOKIE in both words leaves the cookie out of the match.
    body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // TCP looks the socket up with the request's source as the local end; UDP takes the request's
    // source as the sender of a datagram, that is the remote end.
    const bool remoteFirst = protocol == OwnerProtocolUdp;
    const Endpoint& source = remoteFirst ? remote : local;
    const Endpoint& destination = remoteFirst ? local : remote;
    body.id.idiag_sport = htons(source.Port);
    body.id.idiag_dport = htons(destination.Port);
    PutAddress(body.id.idiag_src, source.Address);
    PutAddress(body.id.idiag_dst, destination.Address);
    // Without NLM_F_DUMP the kernel answers with one socket message or with an error.
    return Request(sequence, NLM_F_REQUEST, body);
}

std::vector<std::uint8_t> SocketDumpRequest(std::uint32_t sequence, std::uint8_t protocol,
                                            std::uint8_t family, std::uint32_t states) {
    inet_diag_req_v2 body{};
    body.sdiag_family = family;
    body.sdiag_protocol = protocol;
    body.idiag_states = states;
    // NLM_F_DUMP asks for a multipart reply, which may span several datagrams and ends with
    // NLMSG_DONE.
    return Request(sequence, NLM_F_REQUEST | NLM_F_DUMP, body);
}

DiagReplyPart ReadDiagReply(ByteView datagram, std::uint32_t sequence,
                            std::vector<SocketEntry>& out) {
    DiagReplyPart part;
    std::size_t at = 0;
    while (at < datagram.size()) {
        if (datagram.size() - at < HeaderSize) {
            part.Status = DiagReplyStatus::Failed;
            part.Error = EBADMSG;
            return part;
        }
        const std::uint8_t* header = datagram.data() + at;
        const std::size_t length = HostU32(header + offsetof(nlmsghdr, nlmsg_len));
        const std::uint16_t type = HostU16(header + offsetof(nlmsghdr, nlmsg_type));
        const std::uint16_t flags = HostU16(header + offsetof(nlmsghdr, nlmsg_flags));
        const std::uint32_t seq = HostU32(header + offsetof(nlmsghdr, nlmsg_seq));
        // The length is checked against the remaining bytes before the slice below reads the
        // payload.
        if (length < HeaderSize || length > datagram.size() - at) {
            part.Status = DiagReplyStatus::Failed;
            part.Error = EBADMSG;
            return part;
        }
        const ByteView payload = datagram.Slice(at + HeaderSize, at + length);
        // The offset moves on before any `continue`; a last message without padding takes `at`
        // past the size, which ends the loop.
        at += Align4(length);
        // Other sequences are replies to earlier requests, such as one that timed out.
        if (seq != sequence || type == NLMSG_NOOP)
            continue;
        // A dump the kernel marked inconsistent is still read to its end; only the flag records
        // it.
        if ((flags & NLM_F_DUMP_INTR) != 0)
            part.Interrupted = true;
        if (type == NLMSG_DONE) {
            // A dump's end carries its status (0, or a negative errno when the dump failed).
            const std::int32_t status = payload.size() >= 4 ? HostI32(payload.data()) : 0;
            part.Status = status < 0 ? DiagReplyStatus::Failed : DiagReplyStatus::Done;
            part.Error = status < 0 ? -status : 0;
            return part;
        }
        // An ERROR with status 0 is an acknowledgement and ends the reply as Done; -2 gives Failed
        // with ENOENT, which Find reports as NotFound.
        if (type == NLMSG_ERROR) {
            if (payload.size() < 4) {
                part.Status = DiagReplyStatus::Failed;
                part.Error = EBADMSG;
                return part;
            }
            const std::int32_t status = HostI32(payload.data());
            part.Status = status < 0 ? DiagReplyStatus::Failed : DiagReplyStatus::Done;
            part.Error = status < 0 ? -status : 0;
            return part;
        }
        // Other message types are skipped.
        if (type != SOCK_DIAG_BY_FAMILY)
            continue;
        if (payload.size() < MessageSize) {
            part.Status = DiagReplyStatus::Failed;
            part.Error = EBADMSG;
            return part;
        }
        SocketEntry entry = EntryOf(payload);
        // Attributes follow the fixed 72-byte part of the message.
        if (!ReadAttributes(payload.Slice(MessageSize, payload.size()), entry)) {
            part.Status = DiagReplyStatus::Failed;
            part.Error = EBADMSG;
            return part;
        }
        out.push_back(entry);
        // The answer to a request for one socket is a single message, not part of a dump.
        if ((flags & NLM_F_MULTI) == 0) {
            part.Status = DiagReplyStatus::Done;
            return part;
        }
    }
    // The datagram ended without a final message, so More tells the caller to read another.
    return part;
}

}  // namespace quillon
