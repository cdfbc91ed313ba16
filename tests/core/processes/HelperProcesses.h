#pragma once
// Helper processes of a live test's own: each runs a few system calls after fork under a name of
// its own (as comm shows it), holds its sockets until the test lets it go, and tells the test the
// ports it bound through a pipe.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/util/IpAddress.h"

namespace quillon::helpers {

using Clock = std::chrono::steady_clock;

inline IpAddress V4(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    Ipv4Octets octets;
    std::memcpy(octets.data(), &address, 4);
    return IpAddress::V4(octets);
}

inline IpAddress V6Loopback() {
    std::uint8_t bytes[16] = {};
    bytes[15] = 1;
    return IpAddress::V6(bytes);
}

// --- What the helper processes do: system calls only (they run after fork). ---

inline int Socket4(int type, const std::string& address, std::uint16_t port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        _exit(20);
    return fd;
}

inline std::uint16_t PortOf(int fd) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

inline bool ConnectTo(int fd, const std::string& address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    return connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

// The IPv6 loopback address ::1 at `port` (0: any free one).
inline sockaddr_in6 Loopback6(std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return address;
}

inline int SocketLoopback6(int type, std::uint16_t port) {
    const int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    const sockaddr_in6 local = Loopback6(port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        _exit(20);
    return fd;
}

inline bool ConnectToLoopback6(int fd, std::uint16_t port) {
    const sockaddr_in6 peer = Loopback6(port);
    return connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

inline void WritePort(int fd, std::uint16_t port) {
    if (write(fd, &port, sizeof port) != sizeof port)
        _exit(21);
}

inline void RaiseFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A helper process named `name` (as comm shows it) that runs `body` and ends; it dies with the
// test. `in` is what the test writes to it, `out` what it writes to the test.
class Helper {
  public:
    Helper(const char* name, const std::function<void(int in, int out)>& body) {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            prctl(PR_SET_NAME, name);
            close(toChild[1]);
            close(fromChild[0]);
            body(toChild[0], fromChild[1]);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~Helper() {
        close(in_);  // the helper's read sees the end and it stops
        close(out_);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    pid_t Pid() const { return pid_; }
    int OutFd() const { return out_; }
    void SendPort(std::uint16_t port) const {
        if (write(in_, &port, sizeof port) != sizeof port)
            throw std::runtime_error("write to helper");
    }
    // The next port the helper reports; 0 when it reports none within 10 seconds.
    std::uint16_t ReadPort() const {
        pollfd ready{out_, POLLIN, 0};
        std::uint16_t port = 0;
        if (poll(&ready, 1, 10000) != 1 || read(out_, &port, sizeof port) != sizeof port)
            return 0;
        return port;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// Holds until the test closes its end.
inline void HoldOn(int in) {
    char byte;
    while (read(in, &byte, 1) > 0) {
    }
}

// A server that accepts `count` connections and holds them, reading nothing.
inline void AcceptAndHold(const std::string& address, int count, int in, int out) {
    RaiseFileLimit();
    const int fd = Socket4(SOCK_STREAM, address, 0);
    listen(fd, 4096);
    WritePort(out, PortOf(fd));
    for (int i = 0; i < count; ++i) {
        if (accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) < 0)
            _exit(40);
    }
    HoldOn(in);
}

}  // namespace quillon::helpers
