#pragma once
// The kernel's socket diagnostics over netlink: which socket takes a conversation, and the list of
// sockets of a protocol. Needs no privilege; the kernel gives each socket's inode and owner uid.

#include <cstdint>
#include <vector>

#include "core/processes/SocketSource.h"

namespace quillon {

class SockDiag : public SocketSource {
  public:
    // Opens the netlink socket; Ready() tells whether that worked (every question then fails).
    SockDiag();
    ~SockDiag() override;
    SockDiag(const SockDiag&) = delete;
    SockDiag& operator=(const SockDiag&) = delete;

    bool Ready() const { return fd_ >= 0; }
    // errno of the failed open, 0 when ready.
    int OpenError() const { return openError_; }

    SocketLookup Find(std::uint8_t protocol, const Endpoint& local,
                      const Endpoint& remote) override;
    bool Dump(std::uint8_t protocol, std::uint8_t family, std::uint32_t states,
              std::vector<SocketEntry>& out) override;

  private:
    // Sends `request` and reads the reply to its sequence into `out`; the errno on failure, 0 on
    // success.
    int Exchange(const std::vector<std::uint8_t>& request, std::uint32_t sequence,
                 std::vector<SocketEntry>& out);

    int fd_ = -1;
    int openError_ = 0;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<SocketEntry> scratch_;
};

}  // namespace quillon
