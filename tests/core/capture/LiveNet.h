#pragma once
// Tools of the live capture tests: real traffic on loopback and on veth pairs between network
// namespaces, an independent capture by tcpdump, and the checks for capture rights.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon::live {

using Bytes = std::vector<std::uint8_t>;

// True when this process may open raw packet sockets, which capturing needs.
inline bool CanCapture() {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

inline constexpr const char* NoRightsMessage =
    "capturing needs CAP_NET_RAW and CAP_NET_ADMIN: run the live tests as root";

// Runs a shell command quietly; true when it succeeded.
inline bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file descriptor closed with its owner.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

inline sockaddr_in Endpoint(const std::string& address, std::uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return endpoint;
}

inline Fd BoundSocket(int type, int protocol, const std::string& address, std::uint16_t port) {
    Fd fd(socket(AF_INET, type | SOCK_CLOEXEC, protocol));
    if (!fd) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = Endpoint(address, port);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("bind " + address + ": " + std::strerror(errno));
    }
    return fd;
}

// A UDP socket that receives at `address`:`port` and is never read, so datagrams to it draw no
// "port unreachable" answer.
inline Fd UdpSink(const std::string& address, std::uint16_t port) {
    return BoundSocket(SOCK_DGRAM, 0, address, port);
}

inline void SendUdp(const Fd& from, const std::string& to, std::uint16_t port,
                    const Bytes& payload) {
    const sockaddr_in peer = Endpoint(to, port);
    if (sendto(from.get(), payload.data(), payload.size(), 0,
               reinterpret_cast<const sockaddr*>(&peer),
               sizeof peer) != static_cast<ssize_t>(payload.size())) {
        throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
    }
}

inline std::uint16_t InternetChecksum(const Bytes& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes.back() << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// Sends an ICMP echo request from `from` (a raw ICMP socket) to `to`; the kernel there answers.
inline void SendPing(const Fd& from, const std::string& to, std::uint16_t id, std::uint16_t seq,
                     const std::string& text) {
    Bytes message = {8,
                     0,
                     0,
                     0,
                     static_cast<std::uint8_t>(id >> 8),
                     static_cast<std::uint8_t>(id),
                     static_cast<std::uint8_t>(seq >> 8),
                     static_cast<std::uint8_t>(seq)};
    message.insert(message.end(), text.begin(), text.end());
    const std::uint16_t checksum = InternetChecksum(message);
    message[2] = static_cast<std::uint8_t>(checksum >> 8);
    message[3] = static_cast<std::uint8_t>(checksum);
    const sockaddr_in peer = Endpoint(to, 0);
    if (sendto(from.get(), message.data(), message.size(), 0,
               reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0) {
        throw std::runtime_error(std::string("ping: ") + std::strerror(errno));
    }
}

// A short TCP conversation: connect from `client` to `serverAddress`:`port` where `listener`
// listens, send `text` and an answer back, close both ends.
inline void TcpExchange(Fd client, const Fd& listener, const std::string& serverAddress,
                        std::uint16_t port, const std::string& text) {
    const sockaddr_in server = Endpoint(serverAddress, port);
    if (connect(client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted || send(client.get(), text.data(), text.size(), 0) < 0) {
        throw std::runtime_error("tcp exchange failed");
    }
    std::string received(text.size(), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = recv(accepted.get(), received.data() + got, text.size() - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const std::string answer = "ok:" + received;
    if (send(accepted.get(), answer.data(), answer.size(), 0) < 0) {
        throw std::runtime_error("tcp answer failed");
    }
    char buffer[256];
    std::size_t answered = 0;
    while (answered < answer.size()) {
        const ssize_t n = recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answered += static_cast<std::size_t>(n);
    }
}

// Waits up to `limit` for `done`, checking every few milliseconds.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Entries of a directory, "." and ".." left out.
inline int CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// Open descriptors of this process (the one that lists them left out) and its threads.
inline int OpenFdCount() {
    return CountEntries("/proc/self/fd") - 1;
}
inline int ThreadCount() {
    return CountEntries("/proc/self/task");
}

// tcpdump capturing on an interface into a file, as an independent witness of the traffic.
class Tcpdump {
  public:
    Tcpdump(const std::string& interfaceName, const std::string& path, const std::string& filter)
        : path_(path) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipeEnds[1], STDERR_FILENO);
            std::vector<std::string> args = {"tcpdump", "-i", interfaceName, "-w",  path,
                                             "-U",      "-n", "-Z",          "root"};
            if (!filter.empty()) {
                args.push_back(filter);
            }
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execvp("tcpdump", argv.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        stderr_ = Fd(pipeEnds[0]);
        // Ready once it says it listens.
        std::string said;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (said.find("listening on") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{stderr_.get(), POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(stderr_.get(), buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                said.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ready_ = said.find("listening on") != std::string::npos;
    }
    ~Tcpdump() { Stop(); }

    bool Ready() const { return ready_; }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    // The IPv4 datagrams of the file, each cut to its Total Length, in capture order; with
    // `stampsUs`, their time stamps (UTC microseconds) too.
    std::vector<Bytes> Datagrams(std::vector<std::int64_t>* stampsUs = nullptr) {
        // tcpdump hands a partly filled kernel block over after a second; in immediate mode it
        // can miss the last datagram on loopback altogether.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        Stop();
        std::ifstream in(path_, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), {});
        std::vector<Bytes> datagrams;
        if (file.size() < 24) {
            return datagrams;
        }
        auto u32 = [&](std::size_t at, bool swapped) {
            std::uint32_t v;
            std::memcpy(&v, file.data() + at, 4);
            return swapped ? __builtin_bswap32(v) : v;
        };
        const std::uint32_t magic = u32(0, false);
        const bool swapped = magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1;
        const std::uint32_t linkType = u32(20, swapped);
        std::size_t at = 24;
        while (at + 16 <= file.size()) {
            const std::uint32_t length = u32(at + 8, swapped);
            at += 16;
            if (at + length > file.size()) {
                break;
            }
            const auto* frame = reinterpret_cast<const std::uint8_t*>(file.data() + at);
            at += length;
            std::size_t offset = 0;
            if (linkType == 1) {  // Ethernet
                std::size_t type_at = 12;
                while (type_at + 2 <= length &&
                       ((frame[type_at] << 8 | frame[type_at + 1]) == 0x8100 ||
                        (frame[type_at] << 8 | frame[type_at + 1]) == 0x88A8)) {
                    type_at += 4;
                }
                if (type_at + 2 > length || (frame[type_at] << 8 | frame[type_at + 1]) != 0x0800) {
                    continue;
                }
                offset = type_at + 2;
            } else if (linkType != 101 && linkType != 228) {
                continue;
            }
            if (offset + 20 > length || frame[offset] >> 4 != 4) {
                continue;
            }
            const std::size_t total = frame[offset + 2] << 8 | frame[offset + 3];
            const std::size_t end = std::min<std::size_t>(length, offset + total);
            datagrams.emplace_back(frame + offset, frame + end);
            if (stampsUs != nullptr) {
                const std::size_t record =
                    static_cast<std::size_t>(reinterpret_cast<const char*>(frame) - file.data()) -
                    16;
                const bool nanos = magic == 0xA1B23C4D || magic == 0x4D3CB2A1;
                const std::int64_t fraction = u32(record + 4, swapped);
                stampsUs->push_back(std::int64_t{u32(record, swapped)} * 1000000 +
                                    (nanos ? fraction / 1000 : fraction));
            }
        }
        return datagrams;
    }

  private:
    std::string path_;
    pid_t pid_ = -1;
    Fd stderr_;
    bool ready_ = false;
};

// A veth pair from the root namespace into a network namespace of the test's own, each end
// with its address in a /24 (and its MAC address when one is given).
struct VethPair {
    std::string Namespace;
    std::string RootEnd;
    std::string NsEnd;
    std::string RootIp;
    std::string NsIp;
    std::string RootMac;
    std::string NsMac;
};

// Removes the pair and its namespace, whatever of them exists.
inline void RemoveVethPair(const VethPair& pair) {
    Shell("ip link del " + pair.RootEnd);
    Shell("ip netns del " + pair.Namespace);
}

// Sets the pair up anew, IPv6 off on the root end; empty, or the step that failed (then nothing
// of the pair is left).
inline std::string CreateVethPair(const VethPair& pair) {
    RemoveVethPair(pair);
    auto mac = [](const std::string& address) {
        return address.empty() ? std::string() : " address " + address;
    };
    const std::string ns = "ip netns exec " + pair.Namespace + " ";
    const std::vector<std::string> steps = {
        "ip netns add " + pair.Namespace,
        "ip link add " + pair.RootEnd + mac(pair.RootMac) + " type veth peer name " + pair.NsEnd +
            mac(pair.NsMac),
        "ip link set " + pair.NsEnd + " netns " + pair.Namespace,
        "sysctl -w net.ipv6.conf." + pair.RootEnd + ".disable_ipv6=1",
        "ip addr add " + pair.RootIp + "/24 dev " + pair.RootEnd,
        "ip link set " + pair.RootEnd + " up",
        ns + "ip addr add " + pair.NsIp + "/24 dev " + pair.NsEnd,
        ns + "ip link set " + pair.NsEnd + " up",
        ns + "ip link set lo up",
    };
    for (const std::string& step : steps) {
        if (!Shell(step)) {
            RemoveVethPair(pair);
            return step;
        }
    }
    return {};
}

inline constexpr const char* NoVethMessage =
    "cannot set up the veth pair (needs CAP_NET_ADMIN and CAP_SYS_ADMIN): ";

// Runs `work` with the calling thread inside network namespace `name`, then returns to the
// namespace it was in. Sockets made inside stay in that namespace.
inline void InNamespace(const std::string& name, const std::function<void()>& work) {
    Fd home(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    Fd target(open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!home || !target || setns(target.get(), CLONE_NEWNET) != 0) {
        throw std::runtime_error("cannot enter network namespace " + name);
    }
    try {
        work();
    } catch (...) {
        setns(home.get(), CLONE_NEWNET);
        throw;
    }
    setns(home.get(), CLONE_NEWNET);
}

}  // namespace quillon::live
