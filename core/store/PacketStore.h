#pragma once
// The packet store of a capture to memory: records in numbered slots, the bytes of every packet
// back to back in one capture memory, and the counters. One thread (the capture worker) records;
// any thread may read what PacketCount() covers and FirstPacket() has not passed.
//
// Under the options' limits the memory holds 1 to 256 MB of packet bytes and the table 655,352
// records; CaptureLimits may instead give the packets and their records a share of the machine's
// memory together, with up to 2^31 - 1 packets. Either way a full store stops recording, or, when
// the newest are kept, the oldest packets leave memory: both the record table and the capture
// memory are then rings, numbering goes on, and readers copy a packet out only under the guard
// that the worker holds while it lets packets go, so no reader ever copies a slot or bytes that
// are being overwritten. The options' memory is a memory file the worker writes in batches (see
// MemoryRing::MapWritten), so no page of it is cleared before its packets fill it. Large memories
// are backed with pages step by step ahead of the worker by a thread of their own (RingPreparer); a
// live worker that catches up with it does not wait but counts the datagram as dropped
// (UnpreparedDrops), while a file's worker, which has no deadline, waits for it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/datagram/Ipv6Header.h"
#include "core/sources/PacketSource.h"
#include "core/store/CaptureLimits.h"
#include "core/store/MemoryRing.h"
#include "core/store/RingPreparer.h"
#include "core/store/TPacketRecord.h"

namespace quillon {

class PacketStore : public FrameLanding {
  public:
    static constexpr std::int32_t TableSlots = 655352;
    static constexpr std::int64_t BytesPerMb = 1048576;

    PacketStore();
    ~PacketStore() override;
    PacketStore(const PacketStore&) = delete;
    PacketStore& operator=(const PacketStore&) = delete;

    // Gives the capture memory of `bytes` bytes, or nothing (or throws std::bad_alloc) when it
    // cannot be had. The contents need not be initialised.
    using MemoryAllocator = std::function<std::unique_ptr<std::uint8_t[]>(std::size_t bytes)>;

    // The limits of the captures from the next reset on (the options' limits until then).
    void SetCaptureLimits(const CaptureLimits& limits);
    // The limits in force since the last reset.
    const CaptureLimits& Limits() const { return limits_; }

    // Empties the store and reserves room for the packets: under the options' limits
    // `captureMemoryMb` MiB (brought into 1..256) of packet bytes plus one datagram of headroom
    // and the table; under larger limits their memory. Counters go to 0 and StopRequested is
    // cleared even when the room cannot be had; then false, and nothing can be recorded until a
    // reset succeeds. With `prepare` (a capture to memory follows) the first steps of the memory
    // and of the table get their pages now and the rest ahead of the worker, so recording never
    // waits for a first touch. The memory of the last capture goes first (a large one on the
    // preparing thread, before this one grows). The caller keeps the worker's recording unit out
    // while it runs.
    bool ResetCaptureStore(std::int32_t captureMemoryMb, bool prepare = true);
    // Frees the capture memory and every record; the counters go to 0.
    void ReleaseCaptureStore();

    // Replaces how the capture memory is obtained, so tests can make a reset fail; an empty
    // allocator restores the prepared mapping.
    void SetMemoryAllocatorForTesting(MemoryAllocator allocator);
    // Replaces the steps in which large memories are backed, from the next reset on.
    void SetPrepareStepsForTesting(const RingPreparer::Steps& steps);

    // Whether the worker waits for memory that is not yet backed (a capture file, which has no
    // deadline) instead of counting the datagram as dropped (a live source, which does).
    // A live worker has the preparing thread keep its whole margin backed ahead (from this call
    // until the next reset); a waiting one, and a store no worker has been started on, only a
    // little.
    void SetWaitForPreparedMemory(bool wait);

    // The worker's: while set, the packets it records are published (PacketCount raised) only by
    // PublishBatch, so the capture memory is written once per batch rather than once per packet.
    // Cleared by a reset; the worker publishes its last batch before it clears it.
    void SetRecordInBatches(bool batches);
    // The worker's, at the end of each batch: writes the bytes recorded since the last call to the
    // capture memory and publishes their records.
    void PublishBatch();

    // The worker's, through its source: room at the capture memory's end for the next datagram's
    // `bytes`, in one piece, on pages that are ready and clear of every packet a reader may copy;
    // null when the store records nothing now or has no such room (nothing is counted as dropped:
    // the datagram may yet be filtered out). A datagram recorded from bytes written there is not
    // copied again (into a memory written in batches, only by the batch's one write). No reset may
    // run while a worker lands datagrams.
    std::uint8_t* LandingRoom(std::size_t bytes) override;

    // Memory branch of the recording step with the limit tests: makes record PacketCount()+1 from
    // the datagram (its first header.Length bytes, never more than `received` holds), appends the
    // bytes (letting the oldest packets go first when the newest are kept and the store is full),
    // tests the limits, adds to CaptureSize and only then publishes the record by raising
    // PacketCount. ICMP records get ports -1. Returns false, and records nothing, when
    // StopRequested is set, the table is full, there is no capture memory, or its next pages are
    // not ready yet (counted in UnpreparedDrops). A datagram larger than the headroom left (only
    // offloaded segments beyond 64 KiB) keeps the bytes that fit. `timestampUs` is the capture's
    // UTC time stamp in microseconds.
    bool RecordMemoryPacket(ByteView received, const IpHeader& header, PortPair ports,
                            const AddressString& sourceText, const AddressString& destText,
                            double time, std::int64_t timestampUs = 0);
    // The same for a datagram of either version decoded by DecodeIpDatagram: an IPv6 record has
    // EtherType 0x86DD and no address texts (its addresses are read from its bytes, so the record
    // costs no more than an IPv4 one); ICMP and ICMPv6 records get ports -1. The texts are an
    // IPv4 datagram's.
    bool RecordMemoryPacket(ByteView received, const IpDatagram& datagram,
                            const AddressString& sourceText, const AddressString& destText,
                            double time, std::int64_t timestampUs = 0);
    // File branch bookkeeping after a packet went to the output file: CaptureSize += length,
    // PacketCount += 1 (the memory limits never fire in the file modes; the count stops at the
    // largest 32-bit value rather than wrap).
    void CountFilePacket(std::uint32_t length);

    // Packets recorded since the last reset, the number of the newest; records up to
    // PacketCount() are complete (acquire).
    std::int32_t PacketCount() const { return packetCount_.load(std::memory_order_acquire); }
    // Number of the oldest packet still in memory: 1 unless packets have left.
    std::int32_t FirstPacket() const { return firstPacket_.load(std::memory_order_acquire); }
    // Sum of the lengths of the packets recorded since the last reset.
    std::int64_t CaptureSize() const { return captureSize_.load(std::memory_order_acquire); }
    // Bytes of the packets in the capture memory now.
    std::int64_t CaptureMemoryUsed() const;
    // The packet bytes the memory may hold, set at the last reset (under larger limits, the
    // bytes for packets and records together).
    std::int64_t CaptureMemoryLimit() const { return memoryLimit_; }
    // Bytes the packets in memory cost with their records: CaptureMemoryUsed() plus one record
    // for each.
    std::int64_t MemoryInUse() const;
    // Datagrams not recorded because the memory for them was not ready yet, since the last reset.
    std::uint64_t UnpreparedDrops() const { return unprepared_.load(std::memory_order_relaxed); }

    // Which limit set StopRequested, when one did.
    enum class LimitReached {
        None,
        CaptureMemory,  // the options' capture memory is full
        Table,          // the options' table of 655,352 packets is full
        Memory,         // the larger limits' memory for packets and records is full
        Packets,        // 2^31 - 1 packets: the highest number a packet can have
        SystemMemory,   // the system gave no more pages for the capture's memory
    };
    LimitReached LimitThatStopped() const {
        return static_cast<LimitReached>(stopCause_.load(std::memory_order_acquire));
    }

    // Copy of the record of packet `number` (FirstPacket()..PacketCount()); an empty record for
    // any other number, also for a packet that has left memory.
    TPacketRecord Record(std::int32_t number) const;
    // Copy of the bytes of packet `number` (FirstPacket()..PacketCount()), taken under
    // CaptureMemoryGuard; empty for a number outside that range.
    std::vector<std::uint8_t> ReadPacketBytes(std::int32_t number) const;
    // Record and bytes of packet `number` taken together under CaptureMemoryGuard; false (and
    // both emptied) when the packet is not in memory.
    bool ReadPacket(std::int32_t number, TPacketRecord& record,
                    std::vector<std::uint8_t>& bytes) const;

    // The first bytes of packet `number` into `head` (at most `head.size()`, fewer for a shorter
    // packet; their count in `got`), with its record, taken together under CaptureMemoryGuard;
    // false when the packet is not in memory.
    bool ReadPacketHead(std::int32_t number, TPacketRecord& record,
                        std::array<std::uint8_t, 40>& head, std::size_t& got) const;

    // While set, nothing more is recorded. Set by the limit tests and by the window when a capture
    // stops; cleared by ResetCaptureStore only.
    std::atomic<bool> StopRequested{false};

  private:
    // One IPv4 datagram; a longer one (an IPv6 datagram beyond 64 KiB, an offloaded segment)
    // that meets a nearly full memory keeps what fits, and the capture then stops.
    static constexpr std::int64_t HeadroomBytes = 65536;
    static constexpr std::int64_t RecordBytes = sizeof(TPacketRecord);
    // Records prepared at a reset under the options' limits: as many as the capture memory holds
    // datagrams of this size.
    static constexpr std::int64_t PreparedRecordBytes = 64;

    // The bytes a written memory gathers before one system write puts them in: a few hundred
    // datagrams of the largest, small enough to stay in the processor's cache.
    static constexpr std::size_t BatchBytes = std::size_t{256} << 10;

    // Both branches after the record's own fields are set: its bytes, its slot and the limits.
    bool RecordPacket(TPacketRecord& record, ByteView bytes);
    // Puts a packet's bytes at `start` of the capture memory, or into the batch of a written
    // one; `landed`: they are already where LandingRoom offered.
    void PutBytes(std::int64_t start, ByteView bytes, bool landed);
    // Writes the batch gathered for a written memory to it.
    void WriteBatch();
    // Raises CaptureSize and the counts to the packets recorded so far.
    void Publish();
    // Slot of packet `number` in the record table.
    TPacketRecord* Slot(std::int32_t number) const;
    // Under the guard: the copy of a record still in memory, or false.
    bool CopyRecord(std::int32_t number, TPacketRecord& record) const;
    // Under the guard, the worker's: whether the oldest packets must leave before `bytes` more
    // fit, and letting the oldest go.
    bool NeedsRoom(std::int64_t bytes) const;
    void DropOldest();
    // Whether the bytes up to `end` and the slot of packet `number` have their pages; waits for
    // them when told to, and otherwise counts the datagram.
    bool Prepared(std::int64_t end, std::int32_t number);
    void Stop(LimitReached cause);
    void ReleaseMemory(std::vector<std::unique_ptr<MemoryRing>>& retired);

    CaptureLimits nextLimits_;
    CaptureLimits limits_;
    RingPreparer::Steps steps_;
    MemoryAllocator allocator_;
    std::unique_ptr<MemoryRing> records_;  // the record table, one slot after the other
    std::unique_ptr<MemoryRing> memory_;   // CaptureMemory: limit + one datagram of room
    std::unique_ptr<std::uint8_t[]> allocatedMemory_;  // from a test's allocator
    std::unique_ptr<RingPreparer> preparer_;           // while a ring is backed in steps
    bool keepNewest_ = false;
    std::int64_t memoryLimit_ = 0;   // packet bytes the memory may hold
    std::int64_t budget_ = 0;        // bytes for packets and records; 0 for none
    std::int32_t slotCapacity_ = 0;  // slots in the record table
    std::int32_t lastNumber_ = 0;    // the number that fills the table, or the highest
    std::int64_t memoryBegin_ = 0;   // guarded by captureMemoryGuard_
    // Moved by the worker alone, under the guard when packets leave.
    std::atomic<std::int64_t> memoryEnd_{0};
    mutable std::mutex captureMemoryGuard_;  // CaptureMemoryGuard
    std::atomic<bool> waitForPrepared_{false};
    std::atomic<bool> livePace_{false};  // a live worker records: the preparer's whole margin
    std::atomic<std::int32_t> packetCount_{0};
    std::atomic<std::int32_t> recordCount_{0};  // records made; stays 0 in the file modes
    std::atomic<std::int32_t> firstPacket_{1};  // written under the guard
    std::atomic<std::int64_t> captureSize_{0};
    std::atomic<std::uint64_t> unprepared_{0};
    // The worker's own: the packets recorded, published or not, and the bytes not yet in
    // CaptureSize.
    std::int32_t recorded_ = 0;
    std::int64_t unpublishedSize_ = 0;
    std::atomic<bool> batches_{false};
    // A written memory's bytes at [batchFrom_, batchFrom_ + batched_) not yet written to it.
    std::vector<std::uint8_t> batch_;
    std::size_t batched_ = 0;
    std::int64_t batchFrom_ = 0;
    std::atomic<int> stopCause_{0};
};

}  // namespace quillon
