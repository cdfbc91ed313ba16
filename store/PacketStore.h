#pragma once
// The packet store of a capture to memory: records in numbered slots that never move, the bytes
// of every packet back to back in one capture memory, and the counters. One thread (the capture
// worker) records; any thread may read what PacketCount() covers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/IpHeader.h"
#include "store/TPacketRecord.h"

namespace quillon {

class PacketStore {
public:
    static constexpr std::int32_t TableSlots = 655352;
    static constexpr std::int64_t BytesPerMb = 1048576;

    PacketStore();
    ~PacketStore();
    PacketStore(const PacketStore&) = delete;
    PacketStore& operator=(const PacketStore&) = delete;

    // Empties the store and reserves room for `captureMemoryMb` MiB of packet bytes. Counters go
    // to 0 and StopRequested is cleared even when the room cannot be had; then false.
    // The caller keeps the worker's recording unit out while it runs.
    bool ResetCaptureStore(std::int32_t captureMemoryMb);
    // Frees the capture memory and every record.
    void ReleaseCaptureStore();

    // Memory branch of the recording step with the limit tests: makes record PacketCount()+1 from
    // the datagram (its first header.Length bytes), appends the bytes, tests the limits, adds to
    // CaptureSize and only then publishes the record by raising PacketCount. Returns false, and
    // records nothing, when StopRequested is set or the table is full.
    bool RecordMemoryPacket(ByteView received, const IpHeader& header, PortPair ports,
                            const AddressString& sourceText, const AddressString& destText,
                            double time);
    // File branch bookkeeping after a packet went to the output file: CaptureSize += length,
    // PacketCount += 1 (the memory limits never fire in the file modes).
    void CountFilePacket(std::uint32_t length);

    // Packets recorded since the last reset; records 1..PacketCount() are complete (acquire).
    std::int32_t PacketCount() const { return packetCount_.load(std::memory_order_acquire); }
    // Sum of the lengths of the packets recorded since the last reset.
    std::int64_t CaptureSize() const { return captureSize_.load(std::memory_order_acquire); }
    // Bytes appended to the capture memory since the last reset (the end of its content).
    std::int64_t CaptureMemoryUsed() const;
    // The room reserved at the last reset, in bytes.
    std::int64_t CaptureMemoryLimit() const { return memoryLimit_; }

    // Record of packet `number`, 1..PacketCount(). The reference stays valid until the next reset.
    const TPacketRecord& Record(std::int32_t number) const;
    // Copy of the bytes of packet `number` (1..PacketCount()), taken under CaptureMemoryGuard;
    // empty for a number outside that range.
    std::vector<std::uint8_t> ReadPacketBytes(std::int32_t number) const;

    // While set, nothing more is recorded. Set by the limit tests and by the window when a capture
    // stops; cleared by ResetCaptureStore only.
    std::atomic<bool> StopRequested{false};

private:
    struct Chunk;
    static constexpr std::int32_t ChunkSlots = 4096;
    TPacketRecord& Slot(std::int32_t number);

    std::vector<std::unique_ptr<Chunk>> chunks_;  // reserved for all slots; chunks never move
    std::unique_ptr<std::uint8_t[]> memory_;      // CaptureMemory: limit + one datagram of room
    std::int64_t memoryLimit_ = 0;
    std::int64_t memoryCapacity_ = 0;
    std::int64_t memoryEnd_ = 0;              // guarded by captureMemoryGuard_
    mutable std::mutex captureMemoryGuard_;  // CaptureMemoryGuard
    std::atomic<std::int32_t> packetCount_{0};
    std::atomic<std::int64_t> captureSize_{0};
};

}  // namespace quillon
