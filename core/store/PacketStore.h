#pragma once
// The packet store of a capture to memory: records in numbered slots that never move, the bytes
// of every packet back to back in one capture memory, and the counters. One thread (the capture
// worker) records; any thread may read what PacketCount() covers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "core/store/PreparedMemory.h"
#include "core/store/TPacketRecord.h"

namespace quillon {

class PacketStore {
  public:
    static constexpr std::int32_t TableSlots = 655352;
    static constexpr std::int64_t BytesPerMb = 1048576;

    PacketStore();
    ~PacketStore();
    PacketStore(const PacketStore&) = delete;
    PacketStore& operator=(const PacketStore&) = delete;

    // Gives the capture memory of `bytes` bytes, or nothing (or throws std::bad_alloc) when it
    // cannot be had. The contents need not be initialised.
    using MemoryAllocator = std::function<std::unique_ptr<std::uint8_t[]>(std::size_t bytes)>;

    // Empties the store and reserves room for `captureMemoryMb` MiB (brought into 1..256) of packet
    // bytes plus one datagram of headroom. Counters go to 0 and StopRequested is cleared even when
    // the room cannot be had; then false, and nothing can be recorded until a reset succeeds.
    // With `prepare` (a capture to memory follows) the room and the records it can hold get
    // their pages now, so recording never waits for a first touch. The caller keeps the worker's
    // recording unit out while it runs.
    bool ResetCaptureStore(std::int32_t captureMemoryMb, bool prepare = true);
    // Frees the capture memory and every record; the counters go to 0.
    void ReleaseCaptureStore();

    // Replaces how the capture memory is obtained, so tests can make a reset fail; an empty
    // allocator restores the prepared mapping.
    void SetMemoryAllocatorForTesting(MemoryAllocator allocator);

    // Memory branch of the recording step with the limit tests: makes record PacketCount()+1 from
    // the datagram (its first header.Length bytes, never more than `received` holds), appends the
    // bytes, tests the limits, adds to CaptureSize and only then publishes the record by raising
    // PacketCount. ICMP records get ports -1. Returns false, and records nothing, when
    // StopRequested is set, the table is full or there is no capture memory. A datagram larger
    // than the headroom left (only offloaded segments beyond 64 KiB) keeps the bytes that fit.
    // `timestampUs` is the capture's UTC time stamp in microseconds.
    bool RecordMemoryPacket(ByteView received, const IpHeader& header, PortPair ports,
                            const AddressString& sourceText, const AddressString& destText,
                            double time, std::int64_t timestampUs = 0);
    // File branch bookkeeping after a packet went to the output file: CaptureSize += length,
    // PacketCount += 1 (the memory limits never fire in the file modes; the count stops at the
    // largest 32-bit value rather than wrap).
    void CountFilePacket(std::uint32_t length);

    // Packets recorded since the last reset; records 1..PacketCount() are complete (acquire).
    std::int32_t PacketCount() const { return packetCount_.load(std::memory_order_acquire); }
    // Sum of the lengths of the packets recorded since the last reset.
    std::int64_t CaptureSize() const { return captureSize_.load(std::memory_order_acquire); }
    // Bytes appended to the capture memory since the last reset (the end of its content).
    std::int64_t CaptureMemoryUsed() const;
    // The room reserved at the last reset, in bytes.
    std::int64_t CaptureMemoryLimit() const { return memoryLimit_; }

    // Record of packet `number`, 1..PacketCount(); an empty record for any other number. The
    // reference stays valid until the next reset.
    const TPacketRecord& Record(std::int32_t number) const;
    // Copy of the bytes of packet `number` (1..PacketCount()), taken under CaptureMemoryGuard;
    // empty for a number outside that range.
    std::vector<std::uint8_t> ReadPacketBytes(std::int32_t number) const;

    // While set, nothing more is recorded. Set by the limit tests and by the window when a capture
    // stops; cleared by ResetCaptureStore only.
    std::atomic<bool> StopRequested{false};

  private:
    static constexpr std::int64_t HeadroomBytes = 65536;
    // Records prepared at a reset: as many as the capture memory holds datagrams of this size.
    static constexpr std::int64_t PreparedRecordBytes = 64;
    // Slot of packet `number` (1..TableSlots) in the record table.
    TPacketRecord* Slot(std::int32_t number) const;

    // All slots mapped up front, so the writer filling a new slot never moves one that a reader
    // is looking at; slots beyond the prepared ones get their pages on first touch.
    PreparedMemory records_;
    PreparedMemory mappedMemory_;
    std::unique_ptr<std::uint8_t[]> allocatedMemory_;  // from a test's allocator
    std::uint8_t* memory_ = nullptr;  // CaptureMemory: limit + one datagram of room
    MemoryAllocator allocator_;
    std::int64_t memoryLimit_ = 0;
    std::int64_t memoryCapacity_ = 0;
    std::int64_t memoryEnd_ = 0;             // guarded by captureMemoryGuard_
    mutable std::mutex captureMemoryGuard_;  // CaptureMemoryGuard
    std::atomic<std::int32_t> packetCount_{0};
    std::atomic<std::int32_t> recordCount_{0};  // records made; stays 0 in the file modes
    std::atomic<std::int64_t> captureSize_{0};
};

}  // namespace quillon
