#include "core/store/PacketStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "core/settings/FilterSettings.h"

namespace quillon {

static_assert(sizeof(TPacketRecord) == 72,
              "a record must stay at 72 bytes beside its packet bytes");
// Records are copied into mapped slots and never destroyed one by one.
static_assert(std::is_trivially_copyable_v<TPacketRecord> &&
                  std::is_trivially_destructible_v<TPacketRecord>,
              "a record must be plain bytes");

PacketStore::PacketStore() = default;
PacketStore::~PacketStore() = default;

void PacketStore::SetMemoryAllocatorForTesting(MemoryAllocator allocator) {
    allocator_ = std::move(allocator);
}

bool PacketStore::ResetCaptureStore(std::int32_t captureMemoryMb, bool prepare) {
    // The old memory goes first, so a reset never holds two capture memories at once.
    ReleaseCaptureStore();
    StopRequested.store(false, std::memory_order_release);

    const std::int64_t mb = std::clamp(captureMemoryMb, MinCaptureMemoryMb, MaxCaptureMemoryMb);
    const std::int64_t limit = mb * BytesPerMb;
    const std::int64_t capacity = limit + HeadroomBytes;
    constexpr std::size_t recordBytes = sizeof(TPacketRecord) * TableSlots;
    const std::size_t preparedRecords =
        prepare ? sizeof(TPacketRecord) * static_cast<std::size_t>(std::min<std::int64_t>(
                                              TableSlots, limit / PreparedRecordBytes))
                : 0;
    PreparedMemory records = PreparedMemory::Map(recordBytes, preparedRecords);
    PreparedMemory mapped;
    std::unique_ptr<std::uint8_t[]> allocated;
    if (allocator_) {
        try {
            allocated = allocator_(static_cast<std::size_t>(capacity));
        } catch (const std::bad_alloc&) {
            allocated.reset();
        }
    } else {
        mapped = PreparedMemory::Map(static_cast<std::size_t>(capacity),
                                     prepare ? static_cast<std::size_t>(capacity) : 0);
    }
    std::uint8_t* const memory = allocated ? allocated.get() : mapped.data();
    if (!records || memory == nullptr)
        return false;

    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    records_ = std::move(records);
    mappedMemory_ = std::move(mapped);
    allocatedMemory_ = std::move(allocated);
    memory_ = memory;
    memoryLimit_ = limit;
    memoryCapacity_ = capacity;
    memoryEnd_ = 0;
    return true;
}

void PacketStore::ReleaseCaptureStore() {
    packetCount_.store(0, std::memory_order_release);
    recordCount_.store(0, std::memory_order_release);
    captureSize_.store(0, std::memory_order_release);
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    records_.reset();
    mappedMemory_.reset();
    allocatedMemory_.reset();
    memory_ = nullptr;
    memoryLimit_ = 0;
    memoryCapacity_ = 0;
    memoryEnd_ = 0;
}

bool PacketStore::RecordMemoryPacket(ByteView received, const IpHeader& header, PortPair ports,
                                     const AddressString& sourceText, const AddressString& destText,
                                     double time, std::int64_t timestampUs) {
    if (StopRequested.load(std::memory_order_acquire))
        return false;
    // Only this thread raises the count, so a relaxed read sees its own last value.
    const std::int32_t number = packetCount_.load(std::memory_order_relaxed) + 1;
    if (number > TableSlots || memory_ == nullptr)
        return false;

    // Made here and copied into its slot whole: the slot's memory is written once.
    TPacketRecord record;
    record.Time = time;
    record.TimestampUs = timestampUs;
    record.Protocol = header.Protocol;
    record.Direction = static_cast<std::int32_t>(header.Direction);
    record.SourceIp = sourceText;
    record.DestIp = destText;
    record.EtherType = 0x0800;
    if (header.Protocol == ProtocolIcmp) {
        record.SourcePort = -1;
        record.DestPort = -1;
    } else {
        record.SourcePort = ports.SourcePort;
        record.DestPort = ports.DestPort;
    }

    ByteView bytes = DatagramBytes(received, header);
    std::int64_t end = 0;
    {
        std::lock_guard<std::mutex> lock(captureMemoryGuard_);
        // The headroom holds any datagram up to 64 KiB; only an offloaded segment beyond that
        // can be larger, and it keeps what fits (the limit test below then stops the capture).
        bytes = bytes.First(static_cast<std::size_t>(memoryCapacity_ - memoryEnd_));
        record.Offset = static_cast<std::int32_t>(memoryEnd_);
        record.Length = static_cast<std::int32_t>(bytes.size());
        if (!bytes.empty())
            std::memcpy(memory_ + memoryEnd_, bytes.data(), bytes.size());
        memoryEnd_ += static_cast<std::int64_t>(bytes.size());
        end = memoryEnd_;
    }

    new (Slot(number)) TPacketRecord(record);

    if (end > memoryLimit_ || number == TableSlots) {
        StopRequested.store(true, std::memory_order_release);
    }
    captureSize_.store(
        captureSize_.load(std::memory_order_relaxed) + static_cast<std::int64_t>(bytes.size()),
        std::memory_order_release);
    recordCount_.store(number, std::memory_order_release);
    packetCount_.store(number, std::memory_order_release);
    return true;
}

void PacketStore::CountFilePacket(std::uint32_t length) {
    captureSize_.store(captureSize_.load(std::memory_order_relaxed) + length,
                       std::memory_order_release);
    const std::int32_t count = packetCount_.load(std::memory_order_relaxed);
    if (count < std::numeric_limits<std::int32_t>::max()) {
        packetCount_.store(count + 1, std::memory_order_release);
    }
}

std::int64_t PacketStore::CaptureMemoryUsed() const {
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    return memoryEnd_;
}

TPacketRecord* PacketStore::Slot(std::int32_t number) const {
    return reinterpret_cast<TPacketRecord*>(records_.data()) + (number - 1);
}

const TPacketRecord& PacketStore::Record(std::int32_t number) const {
    static const TPacketRecord empty{};
    // In the file modes the count rises without records.
    if (number < 1 || number > recordCount_.load(std::memory_order_acquire))
        return empty;
    return *Slot(number);
}

std::vector<std::uint8_t> PacketStore::ReadPacketBytes(std::int32_t number) const {
    if (number < 1 || number > PacketCount())
        return {};
    const TPacketRecord& record = Record(number);
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    if (!memory_ || record.Length <= 0 ||
        static_cast<std::int64_t>(record.Offset) + record.Length > memoryEnd_) {
        return {};
    }
    const std::uint8_t* from = memory_ + record.Offset;
    return std::vector<std::uint8_t>(from, from + record.Length);
}

}  // namespace quillon
