#pragma once
// The messages of the kernel's socket diagnostics (NETLINK_SOCK_DIAG, inet_diag) for TCP and UDP
// sockets of both IP versions: the requests we send, and a reader of the replies that checks every
// length before it reads.

#include <cstdint>
#include <vector>

#include "core/processes/ConversationEnds.h"
#include "core/util/ByteView.h"

namespace quillon {

// TCP states as the kernel numbers them (UDP sockets report Established when connected, Close
// otherwise).
enum class SocketState : std::uint8_t {
    Established = 1,
    SynSent = 2,
    SynReceived = 3,
    FinWait1 = 4,
    FinWait2 = 5,
    TimeWait = 6,
    Close = 7,
    CloseWait = 8,
    LastAck = 9,
    Listen = 10,
    Closing = 11,
    NewSynReceived = 12,
};

// One socket as the kernel describes it. An IPv6 socket's IPv4-mapped addresses (::ffff:a.b.c.d)
// are given as the IPv4 addresses they stand for, as the datagrams on the wire carry them.
struct SocketEntry {
    std::uint8_t Family = 0;  // AF_INET or AF_INET6: the socket's own family
    std::uint8_t State = 0;   // a SocketState
    Endpoint Local;           // address all zero: bound to every address
    Endpoint Remote;          // port 0: not connected
    std::uint32_t Uid = 0;    // the socket's owner
    std::uint32_t Inode = 0;  // 0: no file holds it (closing, or not yet accepted)
    std::uint64_t Cookie = 0;
    bool V6Only = false;  // an IPv6 socket that takes no IPv4 traffic
};

// A request for the one socket the kernel would hand traffic from `remote` to `local` (TCP: the
// connected socket, else the listener; UDP: the best-matching socket, connected or bound), with
// the cookie left open. Both ends must have the same IP version.
std::vector<std::uint8_t> ExactSocketRequest(std::uint32_t sequence, std::uint8_t protocol,
                                             const Endpoint& local, const Endpoint& remote);

// A request for every socket of `protocol` and `family` (AF_INET or AF_INET6) whose state is in
// `states` (bit 1 << state).
std::vector<std::uint8_t> SocketDumpRequest(std::uint32_t sequence, std::uint8_t protocol,
                                            std::uint8_t family, std::uint32_t states);

enum class DiagReplyStatus {
    More,    // the reply goes on in a further datagram
    Done,    // the reply is complete
    Failed,  // the kernel refused the request (error set) or the bytes made no sense
};

struct DiagReplyPart {
    DiagReplyStatus Status = DiagReplyStatus::More;
    int Error = 0;             // errno the kernel gave, or EBADMSG for a malformed reply
    bool Interrupted = false;  // a dump the kernel marked inconsistent (sockets changed meanwhile)
};

// Reads one received datagram of netlink messages answering request `sequence`, appending each
// socket it describes to `out`. Messages of other sequences are skipped; a message whose length
// runs past the datagram or is too short for its kind makes the reply Failed with EBADMSG, after
// the sockets before it.
DiagReplyPart ReadDiagReply(ByteView datagram, std::uint32_t sequence,
                            std::vector<SocketEntry>& out);

}  // namespace quillon
