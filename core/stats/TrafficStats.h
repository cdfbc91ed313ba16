#pragma once
// The statistics of one capture: totals and per-second rates by direction class and protocol, and
// the conversations. The worker's share per recorded datagram is constant and small (a few counter
// stores and one summary pushed to a bounded queue); a thread of the statistics' own drains the
// queue into the conversation table (at most a set number of rows) and keeps the rates. Readers
// get copies; the conversations a window shows are prepared on a further thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/names/NameTable.h"
#include "core/names/PayloadNames.h"
#include "core/stats/ConversationSnapshot.h"
#include "core/stats/ConversationTable.h"
#include "core/stats/LatestJob.h"
#include "core/stats/PayloadQueue.h"
#include "core/stats/RateHistory.h"
#include "core/stats/RateSample.h"
#include "core/stats/StatsPacket.h"
#include "core/stats/TrafficCounters.h"
#include "core/util/SpscQueue.h"

namespace quillon {

class ProcessAttribution;
class ReverseNames;

class TrafficStats {
  public:
    // Summaries the queue holds: 32 ms at a million datagrams a second, many times the drain
    // interval, in 1 MiB, which stays in the cores' caches (a larger ring costs the worker a
    // cache miss on every other summary).
    static constexpr std::size_t QueueSlots = 1 << 15;
    // Bytes of payloads that may teach names, queued for the conversation thread: a few hundred
    // DNS answers, ClientHellos or request headers, which come a few at a time.
    static constexpr std::size_t PayloadQueueBytes = 1 << 20;
    // Name of the conversation thread, as the system lists it.
    static constexpr const char* ThreadName = "quillon-stats";

    // How a capture's source is paced. Live (an adapter, a command's stream): the worker never
    // waits, so a full queue loses summaries (counted), and the rates are taken once a second of
    // the clock. File: the source has no deadline, so the worker waits for room in the queue and
    // nothing is lost, and the rates are counted per second of the datagrams' own stamps.
    enum class Pace { Live, File };

    TrafficStats();
    // Stops the conversation thread.
    ~TrafficStats();
    TrafficStats(const TrafficStats&) = delete;
    TrafficStats& operator=(const TrafficStats&) = delete;

    // --- The worker (one thread, between Begin and End) ---
    // Counts one recorded datagram of either version and adds it to the summary being gathered:
    // a datagram of the same conversation, direction and time as the one before joins its
    // summary, any other hands that summary to the queue first (Flush).
    void Record(const IpDatagram& datagram, std::int64_t timeUs) {
        Count(datagram.Version, datagram.Direction, datagram.Protocol, datagram.Length,
              datagram.Source, datagram.Destination, datagram.Ports, timeUs);
    }
    // The same, and when the datagram's payload may teach a name (a DNS answer, a TLS ClientHello,
    // an HTTP request: a test of a few bytes) while names are learned from the capture, a copy of
    // it for the conversation thread, which reads the names. A full queue of payloads is counted
    // (NamePayloadsLost) by a live capture; a file's waits for room.
    void Record(const IpDatagram& datagram, std::int64_t timeUs, ByteView received) {
        Record(datagram, timeUs);
        if (!namesFromCapture_)
            return;
        const ByteView bytes = datagram.Bytes(received);
        const std::size_t start = NamePayloadOffset(
            bytes, datagram.Protocol, datagram.TransportOffset, datagram.Ports.SourcePort);
        if (start != 0)
            KeepNamePayload(datagram.Destination, datagram.Protocol, datagram.Ports,
                            bytes.Slice(start, bytes.size()));
    }
    // An IPv4 datagram decoded by DecodeIpHeader, its ports apart (ignored for ICMP).
    void Record(const IpHeader& header, PortPair ports, std::int64_t timeUs) {
        if (header.Protocol == ProtocolIcmp)
            ports = PortPair{};
        Count(4, header.Direction, header.Protocol, header.Length, IpAddress::V4(header.Source),
              IpAddress::V4(header.Destination), ports, timeUs);
    }
    void Record(const IpHeader& header, PortPair ports, std::int64_t timeUs, ByteView datagram) {
        Record(header, ports, timeUs);
        if (!namesFromCapture_)
            return;
        const ByteView bytes = DatagramBytes(datagram, header);
        const std::size_t start =
            NamePayloadOffset(bytes, header.Protocol, header.HeaderLength, ports.SourcePort);
        if (start != 0)
            KeepNamePayload(IpAddress::V4(header.Destination), header.Protocol, ports,
                            bytes.Slice(start, bytes.size()));
    }
    // Hands the summary being gathered to the queue. The worker calls it at the end of every
    // batch, so nothing waits in it while traffic pauses. When the queue is full, a live capture
    // counts the summary's packets as lost and goes on; a file's waits for room.
    void Flush() {
        if (pending_.Packets == 0)
            return;
        if (!queue_.Push(pending_)) {
            if (pace_ == Pace::File)
                WaitToPush();
            else
                lost_.store(lost_.load(std::memory_order_relaxed) + pending_.Packets,
                            std::memory_order_relaxed);
        }
        pending_.Packets = 0;
    }

    // --- The session (while no worker records) ---
    // Forgets the last capture and, with `withThread`, starts the conversation thread, which
    // drains the queue every few milliseconds and (live) takes a rate sample every second. Tests
    // pass false and drive Drain and SampleSecond themselves; a file's worker then drains the
    // queue itself when it finds it full.
    void Begin(Pace pace = Pace::Live, bool withThread = true);
    // Stops the conversation thread after it has flushed the worker's last summary, drained the
    // queue and (live) taken the last, partial second. Nothing when not begun.
    void End();
    // The most conversation rows a capture keeps (1 .. MaxTableLimit, a value outside brought
    // inside), from the next Begin on; at once while nothing has been counted.
    void SetConversationLimit(std::size_t limit);
    std::size_t ConversationLimit() const { return limit_.load(std::memory_order_relaxed); }
    // Whether names are learned from the captured DNS answers, TLS server names and HTTP Host
    // headers (on unless switched off), from the next Begin on.
    void SetNamesFromCapture(bool on) { namesWanted_.store(on, std::memory_order_relaxed); }
    bool NamesFromCapture() const { return namesWanted_.load(std::memory_order_relaxed); }

    // --- What the conversations are labelled with (any thread, at any time) ---
    // The local programs behind the conversations: from now on the conversation thread hands every
    // TCP and UDP conversation of the table (those kept so far first) to `owners`, whose results
    // label the rows. Begin forgets its results and restarts it, so they belong to one capture.
    // Null: this capture has no programs (a file, another machine's stream).
    void SetOwners(std::shared_ptr<ProcessAttribution> owners);
    std::shared_ptr<ProcessAttribution> Owners() const;
    // Reverse look-ups: from now on the conversation thread asks for the names of the addresses
    // of every conversation (never waiting), and names not learned from the capture come from
    // them. Null: none.
    void SetReverseNames(std::shared_ptr<ReverseNames> reverse);
    std::shared_ptr<ReverseNames> Reverse() const;
    // The names learned from this capture.
    std::shared_ptr<const NameTable> Names() const;
    // The name of `address`: learned from this capture, else from a reverse look-up.
    std::optional<HostName> NameOf(const IpAddress& address) const;
    // Payloads that may have taught a name but found their queue full (a live capture only).
    std::uint64_t NamePayloadsLost() const { return payloadsLost_.load(std::memory_order_relaxed); }

    // --- The conversation thread's steps, public for tests that drive them ---
    // Moves every queued summary into the conversation table (and, for a file, the rates), hands
    // the new conversations to the programs' and the names' look-ups, and learns the names of the
    // queued payloads; how many summaries.
    std::size_t Drain();
    // Live: appends what was recorded since the last sample as one second of the rate history.
    void SampleSecond();

    // --- Readers (any thread) ---
    bool Running() const { return running_.load(std::memory_order_acquire); }
    Pace CurrentPace() const { return pace_; }
    // Raised by every Begin, so a reader can tell a new capture from the last one.
    std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
    TrafficTotals Totals() const { return counters_.Snapshot(); }
    // The rates of the capture, oldest first, one sample per second, or per `*secondsPerSample`
    // seconds once a long capture or a file's wide stamps had neighbours merged.
    std::vector<RateSample> History(std::int64_t* secondsPerSample = nullptr) const;
    // The conversation rows kept, per port pair or merged over ports, copied a piece at a time so
    // the conversation thread never waits long.
    std::vector<Conversation> Conversations(bool splitPorts) const;
    // What came for conversations beyond the limit; nothing when none did.
    std::optional<Conversation> OtherConversations() const;
    // Heap bytes the conversation table holds.
    std::size_t ConversationMemoryBytes() const;
    // Packets counted in the totals but missing from the conversations (a live queue was full).
    std::uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

    // --- Conversations prepared for a window (any thread) ---
    // Asks for the conversations in `order`, prepared on a thread of their own (copied, merged,
    // sorted); a request replaces one that has not started. Gives the serial number that the
    // snapshot answering it will carry.
    std::uint64_t RequestConversations(const ConversationOrder& order);
    // The same for rows the caller gathered elsewhere (`rows`: Rows per port pair, Other and Limit
    // set).
    std::uint64_t RequestConversations(const ConversationOrder& order, ConversationSnapshot rows);
    // The same with the labels, programs and hosts `request` asks for.
    std::uint64_t RequestSnapshot(const ConversationRequest& request);
    std::uint64_t RequestSnapshot(const ConversationRequest& request, ConversationSnapshot rows);
    // The latest prepared snapshot not yet taken; null when none is ready.
    std::unique_ptr<ConversationSnapshot> TakeConversations();
    // Gives back a snapshot no longer shown, so the next one reuses its memory: a million rows
    // asked from the system anew each second cost more than copying them.
    void ReturnConversations(std::unique_ptr<ConversationSnapshot> used);
    // An empty snapshot to fill, with the memory of one given back when there is one.
    std::unique_ptr<ConversationSnapshot> BlankConversations();

  private:
    void Count(std::uint8_t version, PacketDirection direction, std::uint8_t protocol,
               std::uint32_t length, const IpAddress& source, const IpAddress& destination,
               PortPair ports, std::int64_t timeUs) {
        counters_.Add(static_cast<int>(direction), protocol, length, version);
        if (pending_.Packets != 0 && pending_.TimeUs == timeUs &&
            pending_.SourcePort == ports.SourcePort && pending_.DestPort == ports.DestPort &&
            pending_.Protocol == protocol && pending_.Source == source &&
            pending_.Destination == destination) {
            ++pending_.Packets;
            pending_.Bytes += length;
            return;
        }
        Flush();
        pending_.TimeUs = timeUs;
        pending_.Bytes = length;
        pending_.Packets = 1;
        pending_.Source = source;
        pending_.Destination = destination;
        pending_.SourcePort = ports.SourcePort;
        pending_.DestPort = ports.DestPort;
        pending_.Protocol = protocol;
        pending_.Direction = static_cast<std::uint8_t>(direction);
    }
    void Run();
    // Worker, a file's full queue: waits until the pending summary is in.
    void WaitToPush();
    // Worker, a file's full queue: waits until `pushed()` says the pending item is in.
    template <typename Push>
    void WaitUntil(Push pushed);
    // Worker: queues a payload for its names.
    void KeepNamePayload(const IpAddress& destination, std::uint8_t protocol, PortPair ports,
                         ByteView payload);
    // Conversation thread, under tableGuard_: hands the rows made since the last call to the
    // programs' and the names' look-ups.
    void HandOverNewRows(ProcessAttribution* owners, ReverseNames* reverse);
    void LearnNames();
    // The label sources of the capture now, kept alive while a job reads them.
    struct Sources {
        std::shared_ptr<ProcessAttribution> Owners;
        std::shared_ptr<ReverseNames> Reverse;
        std::shared_ptr<NameTable> Names;
    };
    Sources CurrentSources() const;
    std::uint64_t Post(const ConversationRequest& request,
                       std::shared_ptr<ConversationSnapshot> given);
    // Copies the kept rows, the row of other conversations and the limit into `into`.
    void CopyConversations(ConversationSnapshot& into) const;
    void Publish(std::unique_ptr<ConversationSnapshot> snapshot);

    TrafficCounters counters_;
    SpscQueue<StatsPacket> queue_{QueueSlots};
    std::atomic<std::uint64_t> lost_{0};
    // The worker's summary being gathered (none while Packets is 0), on a cache line of its own,
    // apart from what the conversation thread writes.
    alignas(64) StatsPacket pending_;
    Pace pace_ = Pace::Live;  // set by Begin, while no worker runs
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::size_t> limit_{DefaultTableLimit};
    std::atomic<bool> namesWanted_{true};
    bool namesFromCapture_ = true;  // set by Begin, while no worker runs
    PayloadQueue payloads_{PayloadQueueBytes};
    std::atomic<std::uint64_t> payloadsLost_{0};

    mutable std::mutex labelGuard_;  // the label sources and the flags below
    std::shared_ptr<ProcessAttribution> owners_;
    std::shared_ptr<ReverseNames> reverse_;
    std::shared_ptr<NameTable> names_;
    bool ownersFromStart_ = false;   // the next drain hands over every row kept so far
    bool reverseFromStart_ = false;  // likewise
    // Rows handed over so far; conversation thread (or the driving test) only.
    std::size_t ownersCursor_ = 0;
    std::size_t reverseCursor_ = 0;

    alignas(64) mutable std::mutex tableGuard_;  // the conversation table and the rate history
    ConversationTable table_;
    RateHistory history_;
    std::int64_t liveSeconds_ = 0;          // live samples taken; under tableGuard_
    TrafficTotals lastSample_;              // conversation thread (or the driving test) only
    std::vector<StatsPacket> drainBuffer_;  // likewise; made once, not on every drain

    std::mutex wakeGuard_;
    std::condition_variable wake_;  // the conversation thread: stop, or drain now
    std::condition_variable room_;  // a file's worker: the queue has room
    bool stop_ = false;             // under wakeGuard_
    bool roomWanted_ = false;       // under wakeGuard_
    std::thread thread_;

    std::mutex readyGuard_;
    std::unique_ptr<ConversationSnapshot> ready_;  // under readyGuard_
    std::unique_ptr<ConversationSnapshot> spare_;  // likewise
    std::atomic<std::uint64_t> serial_{0};
    // Last, so it stops before anything its jobs read goes.
    LatestJob jobs_{"quillon-rows"};
};

}  // namespace quillon
