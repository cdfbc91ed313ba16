// Streams of real traffic: real programs on loopback (HTTP, TLS, a long transfer) give every
// stream the bytes tshark gives; and a transfer across a relay that loses segments on the way
// has its retransmissions counted. Both need capture rights (they run tcpdump and make network
// namespaces) and skip without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TsharkFollow.h"
#include "core/streams/FollowStream.h"
#include "core/streams/StreamAnalysis.h"

namespace quillon {
namespace {

using namespace streamtests;

// Opening a packet socket needs capture rights; the socket is closed at once, because only whether
// it opened matters.
bool CanCapture() {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// True when the shell's command -v finds `tool`.
bool Have(const std::string& tool) {
    return Output("command -v " + tool + " >/dev/null").first;
}

// A command run by the shell in the background, ended (SIGINT, then SIGKILL) with its owner.
class Background {
  public:
    // The child gets its own process group, so kill(-pid) reaches everything the command started.
    // The "exec " prefix makes the shell replace itself, so pid_ is the command's own. If execl
    // fails, _exit(127) ends the child without running the parent's destructors or flushing its
    // buffers.
    explicit Background(const std::string& command) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Background() { Stop(); }
    // SIGINT goes first so tcpdump can flush and close its file. The group is polled up to 50
    // times at 100 ms, about 5 s, before SIGKILL and a blocking wait. Setting pid_ to -1 makes a
    // second call, and the destructor, do nothing.
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGINT);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    // Stays -1 while no child runs; a failed fork leaves it negative as well, so Stop does
    // nothing.
    pid_t pid_ = -1;
};

// Waits until `command` succeeds (up to `seconds`).
bool Eventually(const std::string& command, int seconds = 10) {
    // Ten tries a second; the command's output and errors are thrown away.
    for (int i = 0; i < seconds * 10; ++i) {
        if (Output(command + " >/dev/null 2>&1").first)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits until the file at `path` has not grown for a second (up to 20 seconds): tcpdump has
// written every packet it took, so stopping it loses none still in its buffer.
void WaitUntilStill(const std::string& path) {
    // `still` counts checks in a row, 200 ms apart, that find the size unchanged. Five of them
    // (one second) end the wait, and 100 checks cap it at 20 s. A file that cannot be read counts
    // as size 0 and resets the count.
    std::uintmax_t last = 0;
    int still = 0;
    for (int i = 0; i < 100 && still < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        still = !error && size == last ? still + 1 : 0;
        last = error ? 0 : size;
    }
}

class StreamsLive : public testing::Test {
  protected:
    // A missing right or tool skips the test instead of failing it. dir_ is only set after these
    // checks, so after a skip TearDown's empty check leaves the file system alone.
    void SetUp() override {
        if (!CanCapture())
            GTEST_SKIP() << "capturing needs CAP_NET_RAW and CAP_NET_ADMIN: run as root";
        for (const char* tool : {"tcpdump", "tshark", "python3", "curl", "openssl", "ip"}) {
            if (!Have(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        dir_ = std::filesystem::temp_directory_path() /
               ("quillon-streams-live-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(StreamsLive, LoopbackStreamsOfRealProgramsHaveTshark_sBytes) {
    // The ports come from the pid and fall in 20000..39999; TLS uses the next one up.
    const int base = 20000 + getpid() % 20000;
    const std::string http = std::to_string(base), tls = std::to_string(base + 1);
    {
        // 262144 four-byte integers in native byte order make 1 MiB, which the HTTP server serves
        // from dir_.
        std::ofstream big(Path("big.bin"), std::ios::binary);
        for (int i = 0; i < 1024 * 1024 / 4; ++i)
            big.write(reinterpret_cast<const char*>(&i), 4);
    }
    // A self-signed certificate and an unencrypted key for the TLS server.
    ASSERT_TRUE(Output("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + Path("key.pem") +
                       "' -out '" + Path("cert.pem") +
                       "' -days 1 -subj /CN=localhost >/dev/null 2>&1")
                    .first);
    // -U writes each packet as it comes and -B asks for a 32 MiB buffer, so a burst on loopback is
    // not dropped.
    Background capture("tcpdump -i lo -s 0 -B 32768 -U -w '" + Path("lo.pcap") + "' 'tcp port " +
                       http + " or tcp port " + tls + "' 2>/dev/null");
    Background web("python3 -m http.server " + http + " --bind 127.0.0.1 --directory '" +
                   dir_.string() + "' >/dev/null 2>&1");
    Background secure("openssl s_server -quiet -www -accept 127.0.0.1:" + tls + " -cert '" +
                      Path("cert.pem") + "' -key '" + Path("key.pem") + "' >/dev/null 2>&1");
    // Retried until each server answers; these requests are captured as streams too.
    ASSERT_TRUE(Eventually("curl -s -o /dev/null http://127.0.0.1:" + http + "/"));
    ASSERT_TRUE(Eventually("curl -sk -o /dev/null https://127.0.0.1:" + tls + "/"));
    ASSERT_TRUE(
        Output("curl -s -o '" + Path("fetched.bin") + "' http://127.0.0.1:" + http + "/big.bin")
            .first);
    // The capture stops first, and only once its file is still, so every packet is on disk before
    // the servers go.
    WaitUntilStill(Path("lo.pcap"));
    capture.Stop();
    web.Stop();
    secure.Stop();

    FollowedStream first;
    std::string error;
    ASSERT_TRUE(FollowStreamInFile(Path("lo.pcap"), StreamKind::Tcp, 0, {}, first, error)) << error;
    // Stream 0 also gives the count. There are at least three streams: one request to each server
    // and the long transfer; failed retries can add more.
    ASSERT_GE(first.StreamCount, 3);
    const auto theirs = TsharkStreams(Path("lo.pcap"), "tcp", first.StreamCount);
    ASSERT_EQ(static_cast<long long>(theirs.size()), first.StreamCount);
    std::ifstream fetched(Path("big.bin"), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(fetched)), {});
    bool sawTheFile = false;
    for (long long n = 0; n < first.StreamCount; ++n) {
        FollowedStream ours;
        ASSERT_TRUE(FollowStreamInFile(Path("lo.pcap"), StreamKind::Tcp, n, {}, ours, error));
        const SideTexts mine = SidesOf(ours);
        EXPECT_EQ(mine.first, theirs.at(n).first) << "tcp " << n;
        EXPECT_EQ(mine.second, theirs.at(n).second) << "tcp " << n;
        // Some stream's server side holds the file's bytes in full.
        sawTheFile = sawTheFile || mine.second.find(file) != std::string::npos;
        std::printf("loopback tcp %lld  bytes %zu/%zu  tshark %zu/%zu  %s\n", n, mine.first.size(),
                    mine.second.size(), theirs.at(n).first.size(), theirs.at(n).second.size(),
                    mine == theirs.at(n) ? "same" : "DIFFERENT");
    }
    EXPECT_TRUE(sawTheFile) << "the long transfer's stream holds the whole file";
}

// Frames between two veth ends, relayed by a thread in a namespace of its own, that drops every
// seventh TCP segment carrying data from the first end to the second.
class LossyRelay {
  public:
    // Spins until the thread has tried to open its sockets; Ok then tells whether it managed.
    LossyRelay(const std::string& netns, const std::string& left, const std::string& right) {
        thread_ = std::thread([=] { Run(netns, left, right); });
        while (!ready_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop checks stop_ at least every 50 ms, the poll timeout, so join does not wait long.
    ~LossyRelay() {
        stop_.store(true);
        thread_.join();
    }
    int Dropped() const { return dropped_.load(); }
    bool Ok() const { return ok_.load(); }

  private:
    // The sender's veth leaves the TCP checksum to the device (only its pseudo-header sum is
    // in the frame); a frame passed on as raw bytes must carry the whole one.
    static void FillTcpChecksum(std::vector<std::uint8_t>& frame, std::size_t size) {
        // The frame is Ethernet, so IPv4 starts at byte 14. Non-TCP frames, a header length from
        // the IHL nibble longer than the total, and a total past the bytes received are all left
        // alone.
        const std::size_t ip = 14;
        if (size < ip + 20 || frame[ip + 9] != 6)
            return;
        const std::size_t headerLength = static_cast<std::size_t>(frame[ip] & 15) * 4;
        const std::size_t total = static_cast<std::size_t>(frame[ip + 2] << 8 | frame[ip + 3]);
        if (total < headerLength + 20 || ip + total > size)
            return;
        const std::size_t tcp = ip + headerLength;
        const std::size_t length = total - headerLength;
        // The checksum field is zeroed before summing. The pseudo-header adds protocol 6, the TCP
        // length and both addresses (ip+12 to ip+20); an odd last byte is padded with zero; the
        // sum is folded and complemented.
        frame[tcp + 16] = frame[tcp + 17] = 0;
        std::uint32_t sum = 6 + static_cast<std::uint32_t>(length);
        for (std::size_t at = ip + 12; at < ip + 20; at += 2)
            sum += static_cast<std::uint32_t>(frame[at] << 8 | frame[at + 1]);
        for (std::size_t at = tcp; at < tcp + length; at += 2)
            sum += static_cast<std::uint32_t>(frame[at] << 8 |
                                              (at + 1 < tcp + length ? frame[at + 1] : 0));
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        const std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
        frame[tcp + 16] = static_cast<std::uint8_t>(checksum >> 8);
        frame[tcp + 17] = static_cast<std::uint8_t>(checksum);
    }

    // A raw socket for every protocol, bound to one interface by index; -1 when the interface is
    // unknown or the socket or bind fails.
    static int Bound(const std::string& name) {
        const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
        if (fd < 0 || address.sll_ifindex == 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }
    void Run(const std::string& netns, const std::string& left, const std::string& right) {
        // The namespace is this thread's alone.
        const int space = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        // setns changes the namespace of this thread only, so the test's own thread stays where it
        // is.
        const bool entered = space >= 0 && setns(space, CLONE_NEWNET) == 0;
        if (space >= 0)
            close(space);
        const int fds[2] = {entered ? Bound(left) : -1, entered ? Bound(right) : -1};
        // ok_ is stored before ready_, so the constructor sees the outcome once it stops waiting.
        ok_.store(fds[0] >= 0 && fds[1] >= 0);
        ready_.store(true);
        // 70000 bytes is more than the largest IPv4 datagram plus its 14-byte Ethernet header, so
        // no frame is cut.
        std::vector<std::uint8_t> frame(70000);
        int dataSegments = 0;
        while (ok_.load() && !stop_.load()) {
            pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
            if (poll(polls, 2, 50) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(polls[side].revents & POLLIN))
                    continue;
                sockaddr_ll from{};
                socklen_t length = sizeof from;
                const ssize_t got = recvfrom(fds[side], frame.data(), frame.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &length);
                // Frames this relay sent out itself come back marked outgoing; they are skipped so
                // they are not passed back.
                if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING)
                    continue;
                const ByteView bytes(frame.data(), static_cast<std::size_t>(got));
                TransportSegment segment;
                // Only IPv4 TCP frames with payload from the first end count. The counter moves
                // only when the earlier tests pass, so the 3rd, 10th, 17th... data segments are
                // dropped.
                if (side == 0 && bytes.U16(12) == 0x0800 &&
                    ReadTransportSegment(bytes.Slice(14, bytes.size()), segment) &&
                    segment.Protocol == 6 && segment.PayloadLength > 0 && ++dataSegments % 7 == 3) {
                    ++dropped_;
                    continue;
                }
                // IPv4 frames in both directions get a whole checksum; FillTcpChecksum leaves
                // non-TCP frames unchanged.
                if (bytes.U16(12) == 0x0800)
                    FillTcpChecksum(frame, static_cast<std::size_t>(got));
                send(fds[1 - side], frame.data(), static_cast<std::size_t>(got), 0);
            }
        }
        for (const int fd : fds) {
            if (fd >= 0)
                close(fd);
        }
    }

    std::thread thread_;
    std::atomic<bool> ready_{false}, stop_{false}, ok_{false};
    std::atomic<int> dropped_{0};
};

TEST_F(StreamsLive, SegmentsLostOnTheWayAreCountedAsRetransmitted) {
    // A pid-based tag keeps names apart between runs; with the trailing x or y an interface name
    // has at most 9 characters.
    const std::string tag = std::to_string(getpid() % 100000);
    const std::string a = "qsa" + tag, m = "qsm" + tag, b = "qsb" + tag;
    auto in = [](const std::string& ns, const std::string& command) {
        return "ip netns exec " + ns + " " + command;
    };
    // Its destructor deletes every namespace, even when an ASSERT leaves the test early.
    struct Namespaces {
        std::vector<std::string> Names;
        ~Namespaces() {
            for (const std::string& name : Names)
                Output("ip netns del " + name + " 2>/dev/null");
        }
    } spaces{{a, m, b}};
    for (const std::string& ns : spaces.Names) {
        ASSERT_TRUE(Output("ip netns add " + ns).first);
        ASSERT_TRUE(Output(in(ns, "ip link set lo up")).first);
    }
    // Each end's veth lives in its own namespace with the peer in m. Both addresses share one /24,
    // so the two ends reach each other only through the relay.
    const std::string setup[] = {
        "ip link add " + a + "x netns " + a + " type veth peer name " + a + "y netns " + m,
        "ip link add " + b + "x netns " + b + " type veth peer name " + b + "y netns " + m,
        // Segments no larger than one frame, so the relay passes them as they are.
        in(a, "ip link set " + a + "x gso_max_size 1500"),
        in(b, "ip link set " + b + "x gso_max_size 1500"),
        in(a, "ip addr add 198.18.35.1/24 dev " + a + "x"),
        in(b, "ip addr add 198.18.35.2/24 dev " + b + "x"),
        in(a, "ip link set " + a + "x up"),
        in(b, "ip link set " + b + "x up"),
        in(m, "ip link set " + a + "y up"),
        in(m, "ip link set " + b + "y up"),
    };
    for (const std::string& command : setup)
        ASSERT_TRUE(Output(command + " 2>&1").first) << command;
    // Made after the links are up; its thread enters m and binds the two peer ends.
    LossyRelay relay(m, a + "y", b + "y");
    ASSERT_TRUE(relay.Ok());

    const std::size_t sent = 400 * 1024;
    // tcpdump runs on the sender's interface, ahead of the relay, so the capture holds each
    // segment, including those dropped later and the copies sent again.
    Background capture(
        in(a, "tcpdump -i " + a + "x -s 0 -U -w '" + Path("lossy.pcap") + "' tcp 2>/dev/null"));
    // The server counts bytes until end of stream, then writes the count to "received".
    Background server(
        in(b,
           "python3 -c \"import socket\n"
           "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
           "s.bind(('198.18.35.2',5001)); s.listen(1); c,_=s.accept(); n=0\n"
           "while True:\n d=c.recv(65536)\n if not d: break\n n+=len(d)\n"
           "open('" +
               Path("received") + "','w').write(str(n))\""));
    // Gives the server time to bind and listen before the client connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The client sends byte i as i % 251, shuts its write side and waits on recv(1) for the server
    // to close; timeout ends it after 60 s.
    const auto [sentOk, sentText] =
        Output(in(a,
                  "timeout 60 python3 -c \"import socket\n"
                  "c=socket.create_connection(('198.18.35.2',5001))\n"
                  "c.sendall(bytes(i % 251 for i in range(" +
                      std::to_string(sent) +
                      ")))\n"
                      "c.shutdown(socket.SHUT_WR); c.recv(1); c.close()\" 2>&1"));
    ASSERT_TRUE(sentOk) << sentText;
    // The file is written only after the server sees end of stream, so a non-empty file means the
    // transfer is over.
    ASSERT_TRUE(Eventually("test -s '" + Path("received") + "'"));
    WaitUntilStill(Path("lossy.pcap"));
    capture.Stop();
    server.Stop();

    std::ifstream received(Path("received"));
    std::size_t got = 0;
    received >> got;
    // All 400 KiB arrive, so TCP sent again every segment the relay dropped.
    EXPECT_EQ(got, sent);
    ASSERT_GT(relay.Dropped(), 0);

    StreamAnalysis analysis;
    std::string error;
    // ReadCaptureFile hands the callback a reader, and AnalyseStreams runs over the capture
    // through it.
    ASSERT_TRUE(ReadCaptureFile(
        Path("lossy.pcap"), [&](const DatagramReader& next) { analysis = AnalyseStreams(next); },
        error))
        << error;
    ASSERT_EQ(analysis.Connections.size(), 1u);
    // Index 0 of the only connection's Retransmissions is compared with tshark's count of frames
    // marked tcp.analysis.retransmission.
    const std::uint64_t retransmitted = analysis.Connections[0].Retransmissions[0];
    // Every segment lost on the way was sent again, though one segment sent again may carry two
    // that were lost.
    EXPECT_GT(retransmitted, 0u);
    const auto [ok, tshark] = Output("tshark -n -r '" + Path("lossy.pcap") +
                                     "' -Y tcp.analysis.retransmission 2>/dev/null | wc -l");
    // wc -l prints the count and a newline; stoull skips leading blanks and stops at the newline.
    EXPECT_EQ(retransmitted, std::stoull(tshark));
    std::printf("relay dropped %d data segments; retransmissions counted %llu, tshark %s",
                relay.Dropped(), static_cast<unsigned long long>(retransmitted), tshark.c_str());
    // Captured before the loss, the stream holds every byte sent, in order.
    FollowedStream stream;
    ASSERT_TRUE(FollowStreamInFile(Path("lossy.pcap"), StreamKind::Tcp, 0, {}, stream, error));
    std::string expected;
    // The same pattern the client sends: byte i is i % 251.
    for (std::size_t i = 0; i < sent; ++i)
        expected += static_cast<char>(i % 251);
    const std::string ours = SidesOf(stream, true).first;
    EXPECT_EQ(ours.size(), expected.size());
    // On a mismatch the message gives where the first gap text starts, or npos when there is none.
    EXPECT_TRUE(ours == expected) << "first gap: " << ours.find("bytes missing]");
    // With QUILLON_KEEP_LIVE_FILES set, clearing dir_ on a mismatch makes TearDown keep the
    // directory, so the capture stays to be looked at.
    if (ours != expected && std::getenv("QUILLON_KEEP_LIVE_FILES"))
        dir_.clear();
}

}  // namespace
}  // namespace quillon
