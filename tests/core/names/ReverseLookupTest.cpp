/*
 * Tests ReverseLookup against a DNS server that the test runs on loopback. Requests first come
 * back Pending, and answers are gathered through TakeAnswers. Later requests are served from a
 * cache, and a clock the test moves decides when each kind of answer expires. Another test fills
 * the queue against a server that never answers, then checks the in-flight and queue limits, the
 * refusal counts, and that Stop cancels what is left. A last test checks that a server list c-ares
 * cannot read makes Start fail and refuses requests.
 */
#include "core/names/ReverseLookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/names/DnsFixtures.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A DNS server of the test's own on 127.0.0.1. Answering, it gives PTR records for 127.0.0.0/8,
// 198.18.0.0/15 and 2001:db8::/32 ("host-198-18-3-4.test.example", TTL 120), NXDOMAIN for
// addresses ending in .99 and SERVFAIL for those ending in .98. Silent, it reads every query and
// answers none.
class DnsResponder {
  public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The thread
    // starts only after port_ is set. A failed setup records a test failure but goes on.
    explicit DnsResponder(bool answers) : answers_(answers) {
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot open the test's DNS server";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Run checks stop_ at least every 20 ms, so the join returns quickly. The socket is closed
    // only after the join, so the thread never reads a closed descriptor.
    ~DnsResponder() {
        stop_ = true;
        thread_.join();
        close(socket_);
    }
    // The address in the host:port form given to ReverseLookupOptions::Servers.
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Counts by question name exactly as sent, such as "4.3.18.198.in-addr.arpa"; a name never
    // asked gives 0.
    int Queries(const std::string& name) const {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = queries_.find(name);
        return found == queries_.end() ? 0 : found->second;
    }
    int AllQueries() const {
        std::lock_guard<std::mutex> guard(lock_);
        int all = 0;
        for (const auto& [name, count] : queries_)
            all += count;
        return all;
    }

  private:
    // The 20 ms poll lets the loop see stop_. Datagrams shorter than the 12-byte header are
    // dropped. Every other query is counted before any choice to answer, so a silent server still
    // counts what it got.
    void Run() {
        std::vector<std::uint8_t> query(1500);
        while (!stop_) {
            pollfd watched{socket_, POLLIN, 0};
            if (poll(&watched, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(socket_, query.data(), query.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 12)
                continue;
            // The question starts right after the 12-byte header.
            std::size_t end = 12;
            const std::string name = QuestionName(query, static_cast<std::size_t>(got), end);
            {
                std::lock_guard<std::mutex> guard(lock_);
                ++queries_[name];
            }
            // A reply needs the 4 bytes of type and class that follow the name.
            if (!answers_ || end + 4 > static_cast<std::size_t>(got))
                continue;
            const std::vector<std::uint8_t> reply = Reply(query, end + 4, name);
            sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   fromLength);
        }
    }
    // The question's name as text; `end` is set past it.
    static std::string QuestionName(const std::vector<std::uint8_t>& query, std::size_t size,
                                    std::size_t& end) {
        // Reads length-prefixed labels up to a zero byte, and stops early at a label that would
        // run past size. For 3 'a' 'b' 'c' 7 "example" 0 it gives "abc.example". The ++end then
        // steps past the zero byte.
        std::string name;
        while (end < size && query[end] != 0 && end + 1 + query[end] <= size) {
            if (!name.empty())
                name += '.';
            name.append(reinterpret_cast<const char*>(&query[end + 1]), query[end]);
            end += 1 + query[end];
        }
        ++end;
        return name;
    }
    static std::vector<std::uint8_t> Reply(const std::vector<std::uint8_t>& query,
                                           std::size_t questionEnd, const std::string& name) {
        // The first label of a reverse IPv4 name is the address's last octet. For it, "99" gives
        // rcode 3 (NXDOMAIN) and "98" gives rcode 2 (SERVFAIL).
        const bool v4 = name.size() > 13 && name.substr(name.size() - 13) == ".in-addr.arpa";
        const std::string last = name.substr(0, name.find('.'));
        unsigned rcode = 0;
        if (v4 && last == "99")
            rcode = 3;
        else if (v4 && last == "98")
            rcode = 2;
        // Names that are not in-addr.arpa, such as IPv6 reverse names, all get this one host name.
        std::string host = "v6-host.test.example";
        if (v4) {
            unsigned a = 0, b = 0, c = 0, d = 0;
            // Labels come in reverse order: "4.3.18.198.in-addr.arpa" fills d=4, c=3, b=18, a=198
            // and gives host-198-18-3-4.test.example.
            std::sscanf(name.c_str(), "%u.%u.%u.%u", &d, &c, &b, &a);
            host = "host-" + std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(c) +
                   "-" + std::to_string(d) + ".test.example";
        }
        // The query's header is reused, so the reply keeps the query's ID and question count.
        std::vector<std::uint8_t> reply(query.begin(), query.begin() + 12);
        reply[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x01));  // QR, RD as asked
        // 0x80 in this byte is the recursion-available bit; the low four bits carry the rcode.
        reply[3] = static_cast<std::uint8_t>(0x80 | rcode);
        reply[6] = 0;
        // One answer record only on success. The authority and additional counts are cleared on
        // the next line.
        reply[7] = rcode == 0 ? 1 : 0;
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        // Copies the question, with its type and class, since questionEnd is end + 4.
        reply.insert(reply.end(), query.begin() + 12, query.begin() + questionEnd);
        if (rcode == 0) {
            // 0xC00C points at offset 12, the question name. It is followed by type PTR, class 1,
            // a TTL of 120 s, the data length and the target name.
            test::PutU16(reply, 0xC00C);
            test::PutU16(reply, 12);  // PTR
            test::PutU16(reply, 1);
            test::PutU32(reply, 120);
            const std::vector<std::uint8_t> target = test::WireName(host);
            test::PutU16(reply, static_cast<unsigned>(target.size()));
            reply.insert(reply.end(), target.begin(), target.end());
        }
        return reply;
    }

    const bool answers_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    // Set by the destructor and read by the server thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards queries_, which the server thread writes and the test thread reads.
    mutable std::mutex lock_;
    std::map<std::string, int> queries_;
};

// A clock the test moves by hand.
struct TestClock {
    // Time moves only when the test sets Seconds. The atomic lets it be set while another thread
    // reads Now.
    const Clock::time_point Start = Clock::now();
    std::atomic<int> Seconds{0};
    Clock::time_point Now() const { return Start + seconds(Seconds.load()); }
};

IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress::V4({a, b, c, d});
}

// Takes answers until `count` have come, or 20 seconds passed.
std::map<std::string, ReverseAnswer> AwaitAnswers(ReverseLookup& lookup, std::size_t count) {
    // Answers are keyed by address text, so a later answer for an address replaces an earlier one.
    // On timeout fewer than count come back, and the callers' checks catch that.
    std::map<std::string, ReverseAnswer> answers;
    const Clock::time_point deadline = Clock::now() + seconds(20);
    while (answers.size() < count && Clock::now() < deadline) {
        for (ReverseAnswer& answer : lookup.TakeAnswers())
            answers[IpAddressText(answer.Address)] = answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return answers;
}

TEST(ReverseLookup, NamesFromTheServerAreCachedTillTheirTtlNegativeAnswersToo) {
    DnsResponder server(true);
    TestClock clock;
    ReverseLookupOptions options;
    options.Servers = server.Server();
    options.MinTtl = seconds(10);
    options.NegativeTtl = seconds(600);
    options.FailureTtl = seconds(60);
    options.TimeoutMs = 5000;  // no second try of an answer the loaded machine was slow to read
    // Expiry follows clock.Seconds rather than wall time.
    options.Now = [&clock] { return clock.Now(); };
    ReverseLookup lookup(options);
    std::string error;
    ASSERT_TRUE(lookup.Start(error)) << error;

    const IpAddress loopback = V4(127, 0, 0, 2);
    const IpAddress named = V4(198, 18, 3, 4);
    const IpAddress nxdomain = V4(198, 18, 0, 99);
    const IpAddress servfail = V4(198, 18, 0, 98);
    std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 5;
    const IpAddress six = IpAddress::V6(v6);
    // Five addresses, each answered differently by the server: IPv4 loopback, a named address,
    // NXDOMAIN, SERVFAIL and IPv6.
    for (const IpAddress& address : {loopback, named, nxdomain, servfail, six})
        EXPECT_EQ(lookup.Request(address).State, ReverseState::Pending);
    // Asked again while out: no second look-up.
    EXPECT_EQ(lookup.Request(named).State, ReverseState::Pending);

    std::map<std::string, ReverseAnswer> answers = AwaitAnswers(lookup, 5);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers["127.0.0.2"].Name, "host-127-0-0-2.test.example");
    EXPECT_EQ(answers["198.18.3.4"].State, ReverseState::Named);
    EXPECT_EQ(answers["198.18.3.4"].Name, "host-198-18-3-4.test.example");
    EXPECT_EQ(answers["2001:db8::5"].Name, "v6-host.test.example");
    EXPECT_EQ(answers["198.18.0.99"].State, ReverseState::NoName);
    EXPECT_EQ(answers["198.18.0.98"].State, ReverseState::Failed);
    // The repeated request while the first was out sent no second query.
    EXPECT_EQ(server.Queries("4.3.18.198.in-addr.arpa"), 1);

    // From the cache, without asking the server.
    const int asked = server.AllQueries();
    EXPECT_EQ(lookup.Request(named).Name, "host-198-18-3-4.test.example");
    EXPECT_EQ(lookup.Request(nxdomain).State, ReverseState::NoName);
    EXPECT_EQ(lookup.Find(servfail).State, ReverseState::Failed);
    EXPECT_EQ(server.AllQueries(), asked);

    // A failure holds for its own shorter time; the name for its record's TTL of 120 s.
    clock.Seconds = 119;
    EXPECT_EQ(lookup.Request(named).State, ReverseState::Named);
    EXPECT_EQ(lookup.Request(servfail).State, ReverseState::Pending);
    // At 121 s the name has expired and is asked again; the NXDOMAIN still has most of its 600 s.
    clock.Seconds = 121;
    const ReverseAnswer expired = lookup.Request(named);
    EXPECT_EQ(expired.State, ReverseState::Pending);
    EXPECT_EQ(expired.Name, "host-198-18-3-4.test.example");  // the old name meanwhile
    EXPECT_EQ(lookup.Request(nxdomain).State, ReverseState::NoName);
    // Two answers: the renewed name and the repeated SERVFAIL.
    answers = AwaitAnswers(lookup, 2);
    EXPECT_EQ(answers["198.18.3.4"].State, ReverseState::Named);
    EXPECT_EQ(server.Queries("4.3.18.198.in-addr.arpa"), 2);
    // 601 s is past the 600 s that a negative answer holds.
    clock.Seconds = 601;
    EXPECT_EQ(lookup.Request(nxdomain).State, ReverseState::Pending);
    // Its second answer is counted too, so the counts are read once it has come.
    answers = AwaitAnswers(lookup, 1);
    EXPECT_EQ(answers["198.18.0.99"].State, ReverseState::NoName);

    // Named 4 is three first names plus the renewal. NoName 2 is two NXDOMAIN answers. Failed 2 is
    // the first SERVFAIL and the one asked again at 119 s.
    const ReverseLookupCounts counts = lookup.Counts();
    EXPECT_EQ(counts.Named, 4u);
    EXPECT_EQ(counts.NoName, 2u);
    EXPECT_EQ(counts.Failed, 2u);
    EXPECT_EQ(counts.Refused, 0u);
}

TEST(ReverseLookup, ASilentServerNeverHoldsUpARequestOrTheStop) {
    DnsResponder silent(false);
    ReverseLookupOptions options;
    options.Servers = silent.Server();
    options.MaxInFlight = 16;
    options.MaxQueued = 1000;
    options.TimeoutMs = 5000;  // far longer than the test waits
    ReverseLookup lookup(options);
    std::string error;
    ASSERT_TRUE(lookup.Start(error)) << error;

    constexpr int Requests = 1100;
    int pending = 0;
    Clock::duration longest{};
    for (int i = 0; i < Requests; ++i) {
        const IpAddress address =
            V4(198, 18, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
        const Clock::time_point start = Clock::now();
        const ReverseAnswer answer = lookup.Request(address);
        // The longest single Request is measured to show that a request never waits on the silent
        // server.
        longest = std::max(longest, Clock::now() - start);
        pending += answer.State == ReverseState::Pending;
    }
    // The queue holds 1,000 and 16 are out: what came beyond was refused and counted.
    ReverseLookupCounts counts = lookup.Counts();
    // Pending may pass 1000 by up to 16, since requests sent out free room in the queue while the
    // loop goes on.
    EXPECT_GE(pending, 1000);
    EXPECT_LE(pending, 1016);
    EXPECT_EQ(counts.Refused, static_cast<std::uint64_t>(Requests - pending));
    EXPECT_EQ(lookup.Request(V4(198, 18, 0, 0)).State, ReverseState::Pending);  // not twice
    EXPECT_EQ(lookup.Counts().Refused, counts.Refused);

    const Clock::time_point deadline = Clock::now() + seconds(10);
    // Waits until all 16 in-flight queries reached the server, so the counts below are settled.
    while (silent.AllQueries() < 16 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    counts = lookup.Counts();
    EXPECT_EQ(counts.InFlight, 16u);
    EXPECT_EQ(counts.Queued + counts.InFlight, static_cast<std::size_t>(pending));
    EXPECT_EQ(silent.AllQueries(), 16);  // no more out at a time than allowed

    const Clock::time_point stopStart = Clock::now();
    lookup.Stop();
    const Clock::duration stopTook = Clock::now() - stopStart;
    counts = lookup.Counts();
    // Stop cancels every queued and in-flight request, and later requests are refused.
    EXPECT_EQ(counts.Cancelled, static_cast<std::uint64_t>(pending));
    EXPECT_EQ(counts.InFlight + counts.Queued, 0u);
    EXPECT_EQ(lookup.Request(V4(198, 18, 9, 9)).State, ReverseState::Refused);
    // Printed for the log only; neither time is checked.
    std::printf("pending=%d longest_request_us=%lld stop_ms=%lld\n", pending,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(longest).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count()));
}

TEST(ReverseLookup, AServerListCAresCannotReadRefusesEveryRequest) {
    ReverseLookupOptions options;
    options.Servers = "not a server";
    ReverseLookup lookup(options);
    // Asked before the start, queued; the failed start drops it rather than leave it pending.
    EXPECT_EQ(lookup.Request(V4(198, 18, 0, 1)).State, ReverseState::Pending);
    std::string error;
    // Start must fail on this server list.
    EXPECT_FALSE(lookup.Start(error));
    EXPECT_NE(error.find("cannot set up reverse look-ups"), std::string::npos) << error;
    // After the failed start the queued request is gone rather than left Pending, and it is
    // counted as cancelled.
    EXPECT_EQ(lookup.Find(V4(198, 18, 0, 1)).State, ReverseState::Unknown);
    EXPECT_EQ(lookup.Request(V4(198, 18, 0, 1)).State, ReverseState::Refused);
    EXPECT_EQ(lookup.Counts().Cancelled, 1u);
    EXPECT_EQ(lookup.Counts().Queued, 0u);
}

}  // namespace
}  // namespace quillon
