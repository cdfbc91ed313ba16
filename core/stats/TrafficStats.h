#pragma once
// The statistics of one capture: totals and per-second rates by direction class and protocol, and
// the conversations. The worker's share per recorded datagram is constant and small (a few counter
// stores and one summary pushed to a bounded queue); a thread of the statistics' own drains the
// queue into the conversation table and takes the rates once a second. Readers get copies.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "core/stats/ConversationTable.h"
#include "core/stats/RateSample.h"
#include "core/stats/SpscQueue.h"
#include "core/stats/StatsPacket.h"
#include "core/stats/TrafficCounters.h"

namespace quillon {

class TrafficStats {
  public:
    // Summaries the queue holds: 32 ms at a million datagrams a second, many times the drain
    // interval, in 1 MiB, which stays in the cores' caches (a larger ring costs the worker a
    // cache miss on every other summary).
    static constexpr std::size_t QueueSlots = 1 << 15;
    // Name of the conversation thread, as the system lists it.
    static constexpr const char* ThreadName = "quillon-stats";

    TrafficStats();
    // Stops the conversation thread.
    ~TrafficStats();
    TrafficStats(const TrafficStats&) = delete;
    TrafficStats& operator=(const TrafficStats&) = delete;

    // --- The worker (one thread, between Begin and End) ---
    // Counts one recorded datagram and adds it to the summary being gathered: a datagram of the
    // same conversation, direction and time as the one before joins its summary, any other hands
    // that summary to the queue first. When the queue is full the summary's packets are counted as
    // lost instead; the worker never waits.
    void Record(const IpHeader& header, PortPair ports, std::int64_t timeUs) {
        counters_.Add(static_cast<int>(header.Direction), header.Protocol, header.Length);
        const std::uint32_t source = Pack(header.Source);
        const std::uint32_t destination = Pack(header.Destination);
        if (header.Protocol == ProtocolIcmp)
            ports = PortPair{};
        if (pending_.Packets != 0 && pending_.TimeUs == timeUs && pending_.Source == source &&
            pending_.Destination == destination && pending_.SourcePort == ports.SourcePort &&
            pending_.DestPort == ports.DestPort && pending_.Protocol == header.Protocol) {
            ++pending_.Packets;
            pending_.Bytes += header.Length;
            return;
        }
        Flush();
        pending_.TimeUs = timeUs;
        pending_.Bytes = header.Length;
        pending_.Packets = 1;
        pending_.Source = source;
        pending_.Destination = destination;
        pending_.SourcePort = ports.SourcePort;
        pending_.DestPort = ports.DestPort;
        pending_.Protocol = header.Protocol;
        pending_.Direction = static_cast<std::uint8_t>(header.Direction);
    }
    // Hands the summary being gathered to the queue. The worker calls it at the end of every
    // batch, so nothing waits in it while traffic pauses.
    void Flush() {
        if (pending_.Packets == 0)
            return;
        if (!queue_.Push(pending_))
            lost_.store(lost_.load(std::memory_order_relaxed) + pending_.Packets,
                        std::memory_order_relaxed);
        pending_.Packets = 0;
    }

    // --- The session (while no worker records) ---
    // Forgets the last capture and, with `withThread`, starts the conversation thread, which
    // drains the queue every few milliseconds and takes a rate sample every second. Tests pass
    // false and drive Drain and SampleSecond themselves.
    void Begin(bool withThread = true);
    // Stops the conversation thread after it has flushed the worker's last summary, drained the
    // queue and taken the last (partial) second. Nothing when not begun.
    void End();

    // --- The conversation thread's steps, public for tests that drive them ---
    // Moves every queued summary into the conversation table; how many.
    std::size_t Drain();
    // Appends what was recorded since the last sample as one second of the rate history.
    void SampleSecond();

    // --- Readers (any thread) ---
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // Raised by every Begin, so a reader can tell a new capture from the last one.
    std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
    TrafficTotals Totals() const { return counters_.Snapshot(); }
    // One sample per second of the capture, oldest first.
    std::vector<RateSample> History() const;
    // The conversation rows, per port pair or merged over ports.
    std::vector<Conversation> Conversations(bool splitPorts) const;
    // Heap bytes the conversation table holds.
    std::size_t ConversationMemoryBytes() const;
    // Packets counted in the totals but missing from the conversations (queue full).
    std::uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

    static std::uint32_t Pack(const Ipv4Octets& octets) {
        return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
               (std::uint32_t{octets[2]} << 8) | octets[3];
    }

  private:
    void Run();

    TrafficCounters counters_;
    SpscQueue<StatsPacket> queue_{QueueSlots};
    std::atomic<std::uint64_t> lost_{0};
    // The worker's summary being gathered (none while Packets is 0), on a cache line of its own,
    // apart from what the conversation thread writes.
    alignas(64) StatsPacket pending_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> generation_{0};

    alignas(64) mutable std::mutex tableGuard_;  // the conversation table and the rate history
    ConversationTable table_;
    std::vector<RateSample> history_;
    TrafficTotals lastSample_;              // conversation thread (or the driving test) only
    std::vector<StatsPacket> drainBuffer_;  // likewise; made once, not on every drain

    std::mutex wakeGuard_;
    std::condition_variable wake_;
    bool stop_ = false;  // under wakeGuard_
    std::thread thread_;
};

}  // namespace quillon
