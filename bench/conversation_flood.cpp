// A bounded UDP flood on loopback over many conversations: datagrams from N source addresses of
// 127.0.0.0/8 (one conversation each, sent through a raw socket, so it needs root or
// CAP_NET_RAW) to a sink socket that never reads, round after round, as fast as it can or paced.
// For capture-bench's cost of the statistics and the programs with many conversations.
//
//   conversation-flood [--conversations N] [--count C] [--size BYTES] [--rate PPS]
//                      [--seconds S] [--dest 127.X.Y.Z] [--port P]
//
// Prints sent=C conversations=N seconds=T rate=R. Destination and sources stay in 127.0.0.0/8;
// the run ends after C datagrams or S seconds (at most 120).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/OptionValue.h"

namespace {

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "conversation-flood: %s\n"
                 "usage: conversation-flood [--conversations N] [--count C] [--size BYTES]\n"
                 "                          [--rate PPS] [--seconds S] [--dest 127.X.Y.Z] "
                 "[--port P]\n",
                 why);
    std::exit(2);
}

std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

int main(int argc, char** argv) {
    long long conversations = 100000;
    long long count = 1000000;
    int size = 64;  // UDP payload bytes
    long long rate = 0;
    double seconds = 60;
    std::string dest = "127.0.0.2";
    int port = 9999;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i, Usage); };
        if (arg == "--conversations")
            conversations = std::atoll(value().c_str());
        else if (arg == "--count")
            count = std::atoll(value().c_str());
        else if (arg == "--size")
            size = std::atoi(value().c_str());
        else if (arg == "--rate")
            rate = std::atoll(value().c_str());
        else if (arg == "--seconds")
            seconds = std::atof(value().c_str());
        else if (arg == "--dest")
            dest = value();
        else if (arg == "--port")
            port = std::atoi(value().c_str());
        else
            Usage(("unknown argument " + arg).c_str());
    }
    in_addr destination{};
    if (inet_pton(AF_INET, dest.c_str(), &destination) != 1 ||
        (ntohl(destination.s_addr) >> 24) != 127)
        Usage("the destination must be in 127.0.0.0/8");
    if (conversations < 1 || conversations > 1000000 || count < 1 || count > 1000000000LL ||
        size < 0 || size > 1400 || port < 1 || port > 65535 || seconds <= 0 || seconds > 120)
        Usage("a value out of range");

    // The sink: a bound socket that never reads, so the kernel sends no port-unreachable.
    const int sink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = destination;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (sink < 0 || bind(sink, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::perror("conversation-flood: sink");
        return 1;
    }
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw < 0) {
        std::perror("conversation-flood: raw socket (needs CAP_NET_RAW)");
        return 1;
    }

    // One datagram per conversation, made once: source 127.1.0.0 + i, port 20000 + i % 40000.
    const std::size_t length = sizeof(iphdr) + sizeof(udphdr) + static_cast<std::size_t>(size);
    constexpr std::size_t Batch = 64;
    std::vector<std::uint8_t> frames(static_cast<std::size_t>(conversations) * length);
    for (long long c = 0; c < conversations; ++c) {
        std::uint8_t* frame = frames.data() + static_cast<std::size_t>(c) * length;
        auto* ip = reinterpret_cast<iphdr*>(frame);
        ip->version = 4;
        ip->ihl = 5;
        ip->tot_len = htons(static_cast<std::uint16_t>(length));
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->saddr = htonl((127u << 24 | 1u << 16) + static_cast<std::uint32_t>(c));
        ip->daddr = destination.s_addr;
        ip->check = htons(Checksum(frame, sizeof(iphdr)));
        auto* udp = reinterpret_cast<udphdr*>(frame + sizeof(iphdr));
        udp->source = htons(static_cast<std::uint16_t>(20000 + c % 40000));
        udp->dest = htons(static_cast<std::uint16_t>(port));
        udp->len = htons(static_cast<std::uint16_t>(length - sizeof(iphdr)));
        std::memset(frame + sizeof(iphdr) + sizeof(udphdr), 0x55, static_cast<std::size_t>(size));
    }
    std::vector<mmsghdr> messages(Batch);
    std::vector<iovec> vectors(Batch);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    long long sent = 0;
    long long next = 0;
    while (sent < count && Clock::now() < deadline) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(Batch, count - sent));
        for (std::size_t k = 0; k < n; ++k) {
            vectors[k] = {frames.data() + static_cast<std::size_t>(next) * length, length};
            messages[k] = {};
            messages[k].msg_hdr.msg_name = &to;
            messages[k].msg_hdr.msg_namelen = sizeof to;
            messages[k].msg_hdr.msg_iov = &vectors[k];
            messages[k].msg_hdr.msg_iovlen = 1;
            next = (next + 1) % conversations;
        }
        const int done = sendmmsg(raw, messages.data(), static_cast<unsigned>(n), 0);
        if (done > 0)
            sent += done;
        if (rate > 0) {
            const auto due = start + std::chrono::duration<double>(static_cast<double>(sent) /
                                                                   static_cast<double>(rate));
            std::this_thread::sleep_until(due);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("sent=%lld conversations=%lld seconds=%.3f rate=%.0f\n", sent,
                std::min(conversations, sent), elapsed, static_cast<double>(sent) / elapsed);
    close(raw);
    close(sink);
    return 0;
}
