#pragma once
// The flows of a capture while they last: one entry per flow, found by a hash of its key under
// this run's key, kept in order of last packet so idle flows leave from the front. A flow ends
// after its idle time, after its active time (its next packets start a new record), shortly after
// a FIN or RST, at the end of the capture, or when the cache is full (the flow idle longest is
// forced out and counted). Ended flows go to the sink handed in, on the thread that feeds the
// cache. The cache never holds more than its limit; its memory grows with what it holds.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/datagram/IpDatagram.h"
#include "core/flows/FlowRecord.h"
#include "core/util/ByteView.h"

namespace quillon {

struct FlowCacheLimits {
    std::int64_t IdleUs = 15'000'000;    // no packet for this long ends a flow
    std::int64_t ActiveUs = 60'000'000;  // a flow this old is reported and goes on as a new one
    // After a FIN or RST the flow stays this long for its last packets (the answer's ACK, a
    // repeated FIN), then ends.
    std::int64_t ClosingUs = 1'000'000;
    std::size_t MaxFlows = 1'000'000;  // at least 1
};

struct FlowCacheCounters {
    std::uint64_t Packets = 0;    // datagrams counted into flows
    std::uint64_t Flows = 0;      // records begun
    std::uint64_t Ended = 0;      // records handed to the sink
    std::uint64_t ForcedOut = 0;  // ended early because the cache was full
    std::size_t Current = 0;      // flows held now
    std::size_t Peak = 0;         // most flows held at once
};

// Takes each ended flow, on the thread that feeds the cache.
class FlowSink {
  public:
    virtual ~FlowSink() = default;
    virtual void TakeFlow(const FlowRecord& flow) = 0;
};

// The key of a decoded datagram's flow: its addresses, TCP/UDP ports, protocol, and for ICMP and
// ICMPv6 the type and code. A header cut short gives 0 for what is missing.
FlowKey FlowKeyOf(const IpDatagram& datagram, ByteView bytes);

class FlowCache {
  public:
    FlowCache(FlowCacheLimits limits, FlowSink& sink);

    // Counts `datagram` (its bytes as received in `bytes`) at `timeUs` into its flow; true when
    // it began a new record. Stamps that go back in time count as the flow's last stamp.
    bool Add(const IpDatagram& datagram, ByteView bytes, std::int64_t timeUs);
    // Ends the flows idle, too old or closing at `nowUs` (the capture's clock: the last stamp, or
    // the wall clock when no packets come). Cheap when nothing is due.
    void Expire(std::int64_t nowUs);
    // Ends every flow: those that saw a FIN or RST as ended by it, the others with `reason` (the
    // end of the capture by default).
    void EndAll(FlowEndReason reason = FlowEndReason::ForcedEnd);

    const FlowCacheCounters& Counters() const { return counters_; }
    const FlowCacheLimits& Limits() const { return limits_; }
    std::size_t Size() const { return counters_.Current; }

  private:
    static constexpr std::uint32_t None = 0xffffffffu;
    struct Entry {
        FlowRecord Flow;
        std::uint64_t Hash = 0;
        std::uint32_t Older = None;  // neighbours in its list, in order of last packet
        std::uint32_t Newer = None;
        bool Closing = false;  // a FIN or RST was seen: in the closing list
    };
    struct List {
        std::uint32_t Oldest = None;
        std::uint32_t Newest = None;
    };

    std::uint32_t Find(const FlowKey& key, std::uint64_t hash) const;
    std::uint32_t Insert(const FlowKey& key, std::uint64_t hash, std::int64_t timeUs);
    // Hands entry `at` to the sink with `reason` and frees its slot.
    void End(std::uint32_t at, FlowEndReason reason);
    List& ListOf(const Entry& entry) { return entry.Closing ? closing_ : open_; }
    void Unlink(std::uint32_t at);
    void LinkNewest(std::uint32_t at);
    void IndexInsert(std::uint32_t at);
    void IndexErase(std::uint32_t at);
    void GrowIndex();

    FlowCacheLimits limits_;
    FlowSink& sink_;
    FlowCacheCounters counters_;
    std::vector<Entry> entries_;  // slots; freed ones are chained through Newer
    std::uint32_t free_ = None;
    std::vector<std::uint32_t> index_;  // open addressing, linear probing: slot + 1, 0 empty
    std::size_t indexMask_ = 0;
    std::uint32_t last_ = None;  // the flow of the last packet
    List open_;                  // flows going on
    List closing_;               // flows that saw a FIN or RST
};

}  // namespace quillon
