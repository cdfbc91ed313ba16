// The IPFIX exporter over TCP to a collector that stops and starts again: the capture side never
// waits, records wait in the bounded queue while the collector is away and what overflows is
// counted lost, the connection is made again with the templates first, and every record offered
// is either sent or counted lost.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "core/ipfix/IpfixExporter.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// A TCP collector of our own that reads IPFIX messages and counts their data records, reading
// record lengths from the templates it was sent (variable-length fields included).
class TcpCollector {
  public:
    // Port 0 lets the kernel choose a free port, and a restarted collector passes the old port
    // back in. SO_REUSEADDR lets it bind that port again while the old connections linger in
    // TIME_WAIT.
    explicit TcpCollector(std::uint16_t port = 0) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0)
            throw std::runtime_error("collector cannot listen");
        socklen_t size = sizeof address;
        // Reads back the port that was actually bound.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // The thread starts last, after listener_ and port_ are set, because Run reads listener_.
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpCollector() { Stop(); }
    // Closes the connection and the listening socket, as a collector that ends.
    void Stop() {
        // ReadAll also checks stop_, so an open connection is dropped within one 20 ms poll. The
        // join comes before the close, so Run never polls a closed descriptor, and a second call
        // finds nothing left to do.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
    }
    std::uint16_t Port() const { return port_; }
    std::uint64_t Records() const { return records_; }
    std::uint64_t TemplateSets() const { return templateSets_; }

  private:
    // Reads exactly n bytes, polling in 20 ms steps so that a stop is noticed. Returns false on a
    // stop, on end of stream or on a read error.
    bool ReadAll(int fd, std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            pollfd p{fd, POLLIN, 0};
            if (stop_)
                return false;
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t got = read(fd, out + done, n - done);
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    static std::uint16_t U16(const std::uint8_t* p) {
        return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    // m is one whole IPFIX message. Sets begin after its 16-byte header, and each set starts with
    // an id and a length that includes the set's own 4 bytes. Id 2 is a template set, and ids of
    // 256 and up are data sets.
    void Message(const std::vector<std::uint8_t>& m) {
        std::size_t at = 16;
        while (at + 4 <= m.size()) {
            const std::uint16_t id = U16(&m[at]);
            const std::size_t end = at + U16(&m[at + 2]);
            // A set length that runs past the message or is shorter than the set header ends
            // parsing of the message. This also stops a zero length from looping forever.
            if (end > m.size() || end < at + 4)
                return;
            std::size_t p = at + 4;
            if (id == 2) {
                ++templateSets_;
                while (p + 4 <= end) {
                    const std::uint16_t tid = U16(&m[p]);
                    const std::uint16_t count = U16(&m[p + 2]);
                    p += 4;
                    // A template whose id is already known replaces the earlier field lengths.
                    std::vector<std::uint16_t>& lengths = templates_[tid];
                    lengths.clear();
                    for (std::uint16_t i = 0; i < count && p + 4 <= end; ++i, p += 4)
                        lengths.push_back(U16(&m[p + 2]));
                }
            } else if (id >= 256 && templates_.count(id) != 0) {
                const std::vector<std::uint16_t>& lengths = templates_[id];
                while (p < end) {
                    std::size_t q = p;
                    for (const std::uint16_t length : lengths) {
                        // A length of 65535 marks a variable-length field. It carries one length
                        // byte, or 255 followed by a 16-bit length. For example, a 300-byte
                        // program name is sent as 255, 0x01, 0x2C and then 300 bytes, so q
                        // advances by 3 + 300.
                        if (length != 65535) {
                            q += length;
                        } else if (q < end && m[q] < 255) {
                            q += 1 + m[q];
                        } else if (q + 3 <= end) {
                            q += 3 + U16(&m[q + 1]);
                        } else {
                            // There is no room for the length, so q is pushed past end to stop the
                            // loop.
                            q = end + 1;
                        }
                    }
                    if (q > end)
                        break;  // padding
                    ++records_;
                    p = q;
                }
            }
            at = end;
        }
    }
    void Run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            // Templates belong to a connection, so after a reconnect no record is counted until
            // templates arrive again.
            templates_.clear();  // a new transport session
            for (;;) {
                std::vector<std::uint8_t> message(16);
                // Version 10 is IPFIX, and the 16-bit length at bytes 2 and 3 covers the whole
                // message, header included.
                if (!ReadAll(fd, message.data(), 16) || U16(&message[0]) != 10)
                    break;
                message.resize(U16(&message[2]));
                // A length below 16 or a short read ends this connection.
                if (message.size() < 16 || !ReadAll(fd, message.data() + 16, message.size() - 16))
                    break;
                Message(message);
            }
            close(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    // These counters are atomic because the test thread reads them while Run updates them.
    // templates_ is used only by the collector thread.
    std::atomic<std::uint64_t> records_{0};
    std::atomic<std::uint64_t> templateSets_{0};
    std::map<std::uint16_t, std::vector<std::uint16_t>> templates_;
    std::thread thread_;
};

// Checks done every 5 ms and returns false if limit passes first.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// n changes the source address byte, the source port and the time, so each record is distinct.
// ipv6 chooses which address form the record uses.
FlowRecord Flow(std::uint32_t n, bool ipv6, const std::string& program = {}) {
    FlowRecord flow;
    flow.Key.Source.Version = flow.Key.Destination.Version = ipv6 ? 6 : 4;
    flow.Key.Source.Bytes[0] = ipv6 ? 0x20 : 198;
    flow.Key.Source.Bytes[1] = ipv6 ? 0x01 : 18;
    flow.Key.Source.Bytes[3] = static_cast<std::uint8_t>(n);
    flow.Key.Destination.Bytes[0] = ipv6 ? 0x20 : 198;
    flow.Key.Protocol = 17;
    flow.Key.SourcePort = static_cast<std::uint16_t>(n);
    flow.Key.DestPort = 4739;
    flow.Packets = 1;
    flow.Bytes = 100;
    flow.FirstUs = flow.LastUs = 1'700'000'000'000'000 + n;
    flow.Program = program;
    return flow;
}

TEST(IpfixTcpExport, ACollectorStoppedAndStartedAgainCostsCountedRecordsAndNoWait) {
    auto collector = std::make_unique<TcpCollector>();
    const std::uint16_t port = collector->Port();
    std::vector<std::string> log;
    std::mutex logGuard;
    IpfixExporterOptions options;
    options.Port = port;
    options.Transport = FlowTransport::Tcp;
    options.QueueRecords = 2000;
    options.ReconnectFirst = 20ms;
    options.ReconnectLongest = 100ms;
    // Both record forms, one with a program name long enough for the three-byte length.
    options.ProgramOf = [](const FlowRecord& flow) {
        return flow.Key.SourcePort % 3 == 0 ? std::string(300, 'p') : std::string("curl");
    };
    options.Log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logGuard);
        log.push_back(line);
    };
    IpfixExporter exporter(options);
    std::uint64_t offered = 0;
    auto offer = [&](int n) {
        for (int i = 0; i < n; ++i)
            exporter.TakeFlow(Flow(static_cast<std::uint32_t>(offered++), i % 2 == 0));
    };

    offer(1000);
    ASSERT_TRUE(WaitFor([&] { return collector->Records() == 1000; })) << collector->Records();

    // Destroying the collector calls Stop, which closes both the connection and the listener.
    collector.reset();  // the collector ends
    const auto before = std::chrono::steady_clock::now();
    // Offered in steps, so the exporter meets the closed connection with records in hand.
    for (int i = 0; i < 50; ++i) {
        offer(100);
        std::this_thread::sleep_for(2ms);
    }
    const auto offering = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(WaitFor([&] { return exporter.Counters().Failures >= 1; }));
    IpfixExporterCounters away = exporter.Counters();
    EXPECT_FALSE(away.Connected);
    // 5000 offered while away, at most 2000 wait: the rest are lost and said.
    EXPECT_GE(away.QueueFull, 3000u - 2000u);
    EXPECT_LE(away.Queued, 2000u);
    // The sleeps alone take about 100 ms, so 2 s is only exceeded if TakeFlow blocked waiting for
    // the collector.
    EXPECT_LT(offering, 2s) << "offering records waited for the collector";

    // The new collector takes the same port, and the exporter reconnects without being told to.
    collector = std::make_unique<TcpCollector>(port);
    ASSERT_TRUE(WaitFor([&] { return exporter.Counters().Connected; }));
    offer(1000);
    ASSERT_TRUE(WaitFor([&] {
        const IpfixExporterCounters c = exporter.Counters();
        // Waits until the queue is empty and every offered record is either sent or lost.
        return c.Queued == 0 && c.Sent + c.Lost == offered;
    }));
    exporter.Stop();
    const IpfixExporterCounters end = exporter.Counters();
    EXPECT_EQ(end.Sent + end.Lost, offered);
    // At least the first connection and the one made after the restart.
    EXPECT_GE(end.Connections, 2u);
    // Records written into the dying connection count as sent: the collector may have fewer.
    ASSERT_TRUE(WaitFor([&] { return collector->Records() >= 1000; }));
    // Gives the collector time to read what is still in flight before the counts are compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(collector->Records(), end.Sent);
    // At least the first 1000 plus half of the rest must arrive. If Sent is 4000, the collector
    // must count at least 1000 + 1500 = 2500.
    EXPECT_GE(collector->Records(), 1000u + (end.Sent - 1000u) / 2);
    // The templates came first on the new connection, or no record could have been counted.
    EXPECT_GE(collector->TemplateSets(), 1u);
    std::lock_guard<std::mutex> lock(logGuard);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("sending again"), std::string::npos) << log.back();
}

TEST(IpfixTcpExport, StoppingWithoutACollectorCountsWhatWaitedAsLost) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // The port is bound, read back and released, so connecting to it finds no listener.
    close(fd);  // a port nobody listens on
    IpfixExporterOptions options;
    options.Port = ntohs(address.sin_port);
    options.Transport = FlowTransport::Tcp;
    options.ReconnectFirst = 1s;
    IpfixExporter exporter(options);
    for (std::uint32_t n = 0; n < 10; ++n)
        exporter.TakeFlow(Flow(n, false));
    const auto before = std::chrono::steady_clock::now();
    // Stop is given 200 ms, and the records it could not send in that time are expected to count
    // as lost.
    exporter.Stop(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    const IpfixExporterCounters end = exporter.Counters();
    EXPECT_EQ(end.Sent, 0u);
    EXPECT_EQ(end.Lost, 10u);
    EXPECT_FALSE(end.LastError.empty());
    // A record taken after Stop is counted as lost at once, which brings Lost to 11.
    exporter.TakeFlow(Flow(11, false));
    EXPECT_EQ(exporter.Counters().Lost, 11u);
}

}  // namespace
}  // namespace quillon
