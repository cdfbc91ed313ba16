/*
 * Talks to the kernel's socket diagnostics over one netlink socket that the constructor opens and
 * the object keeps for its whole life. Find and Dump each take the next sequence number, build a
 * request with the message builders, and pass it to Exchange. Exchange sends the request and reads
 * datagrams until ReadDiagReply calls the reply Done or Failed. buffer_, scratch_ and sequence_
 * are reused by every call without a lock, so calls on one object must not overlap. A failed open
 * is kept in openError_ and returned by every later exchange.
 */
#include "core/processes/SockDiag.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace quillon {

namespace {

// Large enough for any one datagram of a dump (the kernel fills up to about 32 KiB).
constexpr std::size_t ReceiveBufferSize = 64 * 1024;
// The kernel answers at once; this only keeps a wedged socket from stopping the lookup thread.
constexpr int ReplyTimeoutSeconds = 2;

}  // namespace

SockDiag::SockDiag() : buffer_(ReceiveBufferSize) {
    // SOCK_CLOEXEC keeps this descriptor out of any program a child process execs.
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) {
        openError_ = errno;
        return;
    }
    timeval timeout{ReplyTimeoutSeconds, 0};
    // With this timeout, recvmsg fails with EAGAIN after two seconds without a datagram, and
    // Exchange returns that errno.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // nl_pid stays zero, so bind lets the kernel choose this socket's port id.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        openError_ = errno;
        close(fd_);
        // Resetting to -1 makes Ready() false and keeps the destructor from closing the descriptor
        // a second time.
        fd_ = -1;
    }
}

SockDiag::~SockDiag() {
    if (fd_ >= 0)
        close(fd_);
}

SocketLookup SockDiag::Find(std::uint8_t protocol, const Endpoint& local, const Endpoint& remote) {
    SocketLookup lookup;
    // The request carries one family for both ends, so mixed versions get EINVAL before anything
    // is sent.
    if (local.Address.Version != remote.Address.Version) {
        lookup.Result = SocketLookup::Outcome::Failed;
        lookup.Error = EINVAL;
        return lookup;
    }
    // The reader matches replies by this number, so a late answer to an earlier request that timed
    // out is skipped rather than taken as this one's.
    const std::uint32_t sequence = ++sequence_;
    scratch_.clear();
    const int error =
        Exchange(ExactSocketRequest(sequence, protocol, local, remote), sequence, scratch_);
    // The kernel answers an exact lookup that matches nothing with an error of ENOENT, which
    // counts as NotFound rather than Failed.
    if (error == ENOENT) {
        lookup.Result = SocketLookup::Outcome::NotFound;
    } else if (error != 0) {
        lookup.Result = SocketLookup::Outcome::Failed;
        lookup.Error = error;
    } else if (scratch_.empty()) {
        lookup.Result = SocketLookup::Outcome::NotFound;
    } else {
        lookup.Result = SocketLookup::Outcome::Found;
        lookup.Entry = scratch_.front();
    }
    return lookup;
}

bool SockDiag::Dump(std::uint8_t protocol, std::uint8_t family, std::uint32_t states,
                    std::vector<SocketEntry>& out) {
    const std::uint32_t sequence = ++sequence_;
    // Entries are appended to the caller's `out`, and those read before a failure stay there even
    // when this returns false.
    return Exchange(SocketDumpRequest(sequence, protocol, family, states), sequence, out) == 0;
}

int SockDiag::Exchange(const std::vector<std::uint8_t>& request, std::uint32_t sequence,
                       std::vector<SocketEntry>& out) {
    // Every question fails with the open's errno, or EBADF when none was recorded.
    if (fd_ < 0)
        return openError_ != 0 ? openError_ : EBADF;
    // A zeroed netlink address, port id 0, names the kernel as the receiver.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(fd_, request.data(), request.size(), 0,
                      reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno;
    // A More status means the reply continues in another datagram, so the loop reads again.
    for (;;) {
        sockaddr_nl from{};
        iovec vector{buffer_.data(), buffer_.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        const ssize_t received = recvmsg(fd_, &message, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return errno;  // EAGAIN: the kernel did not answer in time
        }
        // MSG_TRUNC means the datagram was longer than buffer_ and its tail is lost, so the reply
        // cannot be read.
        if ((message.msg_flags & MSG_TRUNC) != 0)
            return EMSGSIZE;
        // Only the kernel speaks on this socket; anything else is not an answer.
        if (from.nl_pid != 0)
            continue;
        // Only the `received` bytes are parsed, not the whole buffer.
        const DiagReplyPart part = ReadDiagReply(
            ByteView(buffer_.data(), static_cast<std::size_t>(received)), sequence, out);
        if (part.Status == DiagReplyStatus::Done)
            return 0;
        if (part.Status == DiagReplyStatus::Failed)
            return part.Error;
    }
}

}  // namespace quillon
