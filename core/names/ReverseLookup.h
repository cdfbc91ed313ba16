#pragma once
// Reverse look-ups (PTR) through c-ares on a thread of their own. Nobody waits for a name: a
// request returns at once with what is known, and answers are read when they are ready. At most
// MaxInFlight look-ups are out at a time; up to MaxQueued more wait their turn and beyond that
// requests are refused and counted. Answers, negative ones too, are cached until they expire.
// Stopping cancels what is out and never waits on the network.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/names/AddressHash.h"
#include "core/names/ReverseCache.h"
#include "core/names/ReverseNames.h"
#include "core/util/ByteView.h"
#include "core/util/IpAddress.h"

namespace quillon {

struct ReverseLookupOptions {
    std::size_t MaxInFlight = 16;
    std::size_t MaxQueued = 4096;
    std::size_t CacheCapacity = 100000;
    std::size_t MaxAnswersKept = 65536;  // answers not yet taken; the oldest go beyond it
    // A name is kept for its record's TTL, held between these two.
    std::chrono::seconds MinTtl{60};
    std::chrono::seconds MaxTtl{24 * 3600};
    std::chrono::seconds DefaultTtl{3600};  // a name whose answer shows no TTL we can read
    std::chrono::seconds NegativeTtl{600};  // NXDOMAIN, no PTR record, or no host name
    std::chrono::seconds FailureTtl{60};    // time-out or server failure: asked again after this
    int TimeoutMs = 2000;                   // the first try; c-ares doubles it for each later one
    int Tries = 2;
    // Servers in c-ares' form ("198.18.0.53:53,[2001:db8::53]:53"); empty: the resolvers the
    // system is configured with (/etc/resolv.conf).
    std::string Servers;
    // The clock answers expire by; steady_clock when empty.
    std::function<ReverseCache::Clock::time_point()> Now;
};

struct ReverseLookupCounts {
    std::uint64_t Requested = 0;  // calls of Request
    std::uint64_t Asked = 0;      // look-ups sent to c-ares
    std::uint64_t Refused = 0;    // requests refused: the queue was full, or look-ups stopped
    std::uint64_t Named = 0;
    std::uint64_t NoName = 0;
    std::uint64_t Failed = 0;
    std::uint64_t Cancelled = 0;  // out or queued when look-ups stopped
    std::uint64_t CacheDropped = 0;
    std::uint64_t AnswersDropped = 0;  // answers no one took before MaxAnswersKept newer came
    std::size_t Queued = 0;            // waiting now
    std::size_t InFlight = 0;          // out now
};

class ReverseLookup : public ReverseNames {
  public:
    // Name of the look-up thread, as the system lists it.
    static constexpr const char* ThreadName = "quillon-lookups";

    explicit ReverseLookup(ReverseLookupOptions options = {});
    ~ReverseLookup() override;
    ReverseLookup(const ReverseLookup&) = delete;
    ReverseLookup& operator=(const ReverseLookup&) = delete;

    // Sets up c-ares and starts the look-up thread. False, with the reason in `error`, when
    // c-ares cannot start (a server list it does not read, no memory, no descriptor); requests
    // are then refused.
    bool Start(std::string& error);
    // Asks for the name of `address` and returns at once: the cached answer while it holds,
    // otherwise Pending (the look-up queued now or earlier) or Refused (the queue is full, or
    // look-ups stopped).
    ReverseAnswer Request(const IpAddress& address);
    // The cached answer for `address` (Unknown when there is none or it expired, Pending while
    // a look-up is out), without asking.
    ReverseAnswer Find(const IpAddress& address) const;
    // Request, for the statistics.
    void Ask(const IpAddress& address) override { Request(address); }
    // The cached name of `address` (also while a look-up renews it); empty when it has none.
    std::string Known(const IpAddress& address) const override;
    // The answers that arrived since the last call, oldest first.
    std::vector<ReverseAnswer> TakeAnswers();
    ReverseLookupCounts Counts() const;
    // Cancels every look-up out or queued and joins the thread; the network is never waited
    // for. Later requests are refused.
    void Stop();

  private:
    struct Channel;  // c-ares' state, owned by the look-up thread
    struct Query;

    ReverseCache::Clock::time_point Now() const;
    void Wake();
    // Marks look-ups stopped and drops what waits in the queue; lock_ held.
    void CancelQueued();
    void Run();
    void Finish(const IpAddress& address, int status, ByteView answer);

    const ReverseLookupOptions options_;
    std::unique_ptr<Channel> channel_;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::mutex lock_;  // everything below
    bool started_ = false;
    bool stopped_ = false;
    std::deque<IpAddress> queue_;
    std::unordered_set<IpAddress, AddressHash> pending_;  // queued or out
    std::size_t inFlight_ = 0;
    ReverseCache cache_;
    std::deque<ReverseAnswer> answers_;
    ReverseLookupCounts counts_;
};

}  // namespace quillon
