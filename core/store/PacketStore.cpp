#include "core/store/PacketStore.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>

#include "core/settings/FilterSettings.h"

namespace quillon {

static_assert(sizeof(TPacketRecord) == 72,
              "a record must stay at 72 bytes beside its packet bytes");
// Records are copied into mapped slots and never destroyed one by one.
static_assert(std::is_trivially_copyable_v<TPacketRecord> &&
                  std::is_trivially_destructible_v<TPacketRecord>,
              "a record must be plain bytes");

namespace {

// A memory this large is unmapped on the preparing thread: it takes the system a fifth of a
// second per GB, which Capture Start must not wait for.
constexpr std::int64_t UnmapAsideBytes = std::int64_t{512} << 20;
// The large pages the memory is backed with where the system has them.
constexpr std::int64_t HugePageBytes = std::int64_t{2} << 20;
// Kept backed ahead of the record table's end beside a written memory: 233,000 records, a
// quarter of a second at a million packets a second.
constexpr std::int64_t TableAheadBytes = std::int64_t{16} << 20;
// How often a file's worker looks again while it waits for memory.
constexpr auto PreparedPoll = std::chrono::microseconds(100);

}  // namespace

PacketStore::PacketStore() = default;

PacketStore::~PacketStore() {
    ReleaseCaptureStore();
}

void PacketStore::SetMemoryAllocatorForTesting(MemoryAllocator allocator) {
    allocator_ = std::move(allocator);
}

void PacketStore::SetPrepareStepsForTesting(const RingPreparer::Steps& steps) {
    steps_ = steps;
}

void PacketStore::SetCaptureLimits(const CaptureLimits& limits) {
    nextLimits_ = limits;
}

void PacketStore::ReleaseMemory(std::vector<std::unique_ptr<MemoryRing>>& retired) {
    // The preparer backs and hands back pages of the rings: it stops first.
    preparer_.reset();
    packetCount_.store(0, std::memory_order_release);
    recordCount_.store(0, std::memory_order_release);
    captureSize_.store(0, std::memory_order_release);
    recorded_ = 0;
    unpublishedSize_ = 0;
    batches_.store(false, std::memory_order_release);
    batched_ = 0;
    batchFrom_ = 0;
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    retired.push_back(std::move(records_));
    retired.push_back(std::move(memory_));
    // The ring over it goes with `retired` and never touches it again.
    allocatedMemory_.reset();
    firstPacket_.store(1, std::memory_order_release);
    memoryLimit_ = 0;
    budget_ = 0;
    slotCapacity_ = 0;
    lastNumber_ = 0;
    memoryBegin_ = 0;
    memoryEnd_.store(0, std::memory_order_release);
}

void PacketStore::ReleaseCaptureStore() {
    std::vector<std::unique_ptr<MemoryRing>> retired;
    ReleaseMemory(retired);
}

bool PacketStore::ResetCaptureStore(std::int32_t captureMemoryMb, bool prepare) {
    std::vector<std::unique_ptr<MemoryRing>> retired;
    ReleaseMemory(retired);
    StopRequested.store(false, std::memory_order_release);
    livePace_.store(false, std::memory_order_release);
    stopCause_.store(static_cast<int>(LimitReached::None), std::memory_order_release);
    unprepared_.store(0, std::memory_order_relaxed);

    limits_ = nextLimits_;
    const bool keepNewest = limits_.KeepNewest;
    std::int64_t limit = 0;
    std::int64_t capacity = 0;
    std::int64_t budget = 0;
    std::int32_t slots = 0;
    std::int32_t lastNumber = 0;
    std::int64_t recordsWanted = 0;  // bytes of records backed before the capture starts
    bool inSteps = false;            // the larger limits' memory is backed only as it is needed
    if (limits_.MemoryBytes <= 0) {
        const std::int64_t mb = std::clamp(captureMemoryMb, MinCaptureMemoryMb, MaxCaptureMemoryMb);
        limit = mb * BytesPerMb;
        capacity = limit + HeadroomBytes;
        slots = TableSlots;
        lastNumber = keepNewest ? HighestPacketNumber : TableSlots;
        recordsWanted =
            std::min<std::int64_t>(TableSlots, limit / PreparedRecordBytes) * RecordBytes;
    } else {
        const std::int64_t page = sysconf(_SC_PAGESIZE);
        budget = std::max(limits_.MemoryBytes, BytesPerMb);
        limit = budget;
        // A ring keeping the newest hands back whole steps behind its oldest content, so it
        // holds one step more than the content: the worker's next position is always within a
        // ring of what was handed back. A record costs its bytes with the packet's own, so the
        // budget never fills the table.
        // Whole huge pages, so the steps handed back and backed anew stay huge pages too.
        const std::int64_t unit = std::max<std::int64_t>(page, HugePageBytes);
        capacity = (budget + HeadroomBytes + steps_.Step + unit - 1) / unit * unit;
        slots = static_cast<std::int32_t>(
            std::min<std::int64_t>(HighestPacketNumber, (budget + steps_.Step) / RecordBytes + 2));
        lastNumber = keepNewest ? HighestPacketNumber : slots;
        recordsWanted = std::int64_t{slots} * RecordBytes;
        inSteps = true;
    }

    // The first step of each is backed now, the rest by the preparer ahead of the worker.
    auto mapRing = [&](std::int64_t size, std::int64_t wanted, std::int64_t first) {
        auto ring = std::make_unique<MemoryRing>();
        const bool steps = inSteps || (prepare && wanted > first);
        const std::int64_t now = prepare ? std::min(wanted, first) : 0;
        if (!ring->Map(static_cast<std::size_t>(size), static_cast<std::size_t>(now), steps)) {
            ring.reset();
        }
        return ring;
    };
    std::unique_ptr<MemoryRing> memory;
    std::unique_ptr<std::uint8_t[]> allocated;
    if (allocator_) {
        try {
            allocated = allocator_(static_cast<std::size_t>(capacity));
        } catch (const std::bad_alloc&) {
            allocated.reset();
        }
        if (allocated) {
            memory = std::make_unique<MemoryRing>();
            memory->Adopt(allocated.get(), static_cast<std::size_t>(capacity));
        }
    } else {
        // The options' memory is written in batches; the larger limits' is backed in steps, so
        // that pages it leaves behind can be handed back.
        memory = std::make_unique<MemoryRing>();
        if (budget != 0 || !memory->MapWritten(static_cast<std::size_t>(capacity)))
            memory = mapRing(capacity, capacity, steps_.First);
        else if (batch_.empty())
            batch_.resize(BatchBytes);
    }
    // Beside a written memory the table needs little backed before the worker starts: the
    // preparer keeps its small margin from then on, and Capture Start waits for less.
    const bool written = memory && memory->Written();
    std::unique_ptr<MemoryRing> records =
        mapRing(std::int64_t{slots} * RecordBytes, recordsWanted,
                written ? std::min(steps_.First, TableAheadBytes / 4) : steps_.First);

    // A large memory of the last capture is unmapped aside; the preparer does that first.
    std::vector<std::unique_ptr<MemoryRing>> aside;
    for (std::unique_ptr<MemoryRing>& ring : retired) {
        if (ring && ring->Capacity() >= UnmapAsideBytes)
            aside.push_back(std::move(ring));
    }
    retired.clear();
    if (!records || !memory) {
        if (!aside.empty())
            preparer_ = std::make_unique<RingPreparer>(std::vector<MemoryRing*>{}, steps_, false,
                                                       std::move(aside));
        return false;
    }

    std::vector<MemoryRing*> stepped;
    if (prepare) {
        for (MemoryRing* ring : {records.get(), memory.get()}) {
            if (ring->InSteps())
                stepped.push_back(ring);
        }
    }
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    records_ = std::move(records);
    memory_ = std::move(memory);
    allocatedMemory_ = std::move(allocated);
    keepNewest_ = keepNewest;
    memoryLimit_ = limit;
    budget_ = budget;
    slotCapacity_ = slots;
    lastNumber_ = lastNumber;
    memoryBegin_ = 0;
    memoryEnd_.store(0, std::memory_order_release);
    if (!stepped.empty() || !aside.empty()) {
        RingPreparer::Steps steps = steps_;
        // Beside a written memory only the record table is backed in steps, and it grows by one
        // record a packet: a small margin keeps ahead of any rate, where the whole table backed
        // at once would cost a short capture more than its packets.
        if (written)
            steps.Ahead = std::min(steps.Ahead, TableAheadBytes);
        // Handing back pages only pays where a ring of the larger limits keeps its newest.
        preparer_ = std::make_unique<RingPreparer>(
            std::move(stepped), steps, keepNewest && budget != 0, std::move(aside), &livePace_);
    }
    return true;
}

void PacketStore::SetWaitForPreparedMemory(bool wait) {
    waitForPrepared_.store(wait, std::memory_order_release);
    livePace_.store(!wait, std::memory_order_release);
    if (preparer_)
        preparer_->Hurry();
}

void PacketStore::Stop(LimitReached cause) {
    // The cause first, so whoever sees the flag reads the cause that belongs to it.
    stopCause_.store(static_cast<int>(cause), std::memory_order_release);
    StopRequested.store(true, std::memory_order_release);
}

bool PacketStore::Prepared(std::int64_t end, std::int32_t number) {
    const std::int64_t slotEnd = std::int64_t{number} * RecordBytes;
    const auto ready = [&] {
        return memory_->PreparedEnd() >= end && records_->PreparedEnd() >= slotEnd;
    };
    if (ready())
        return true;
    if (!preparer_)
        return false;
    preparer_->Hurry();
    if (waitForPrepared_.load(std::memory_order_relaxed)) {
        while (!ready()) {
            if (preparer_->Failed()) {
                Stop(LimitReached::SystemMemory);
                return false;
            }
            if (StopRequested.load(std::memory_order_acquire))
                return false;
            std::this_thread::sleep_for(PreparedPoll);
            preparer_->Hurry();
        }
        return true;
    }
    unprepared_.fetch_add(1, std::memory_order_relaxed);
    if (preparer_->Failed())
        Stop(LimitReached::SystemMemory);
    return false;
}

bool PacketStore::NeedsRoom(std::int64_t bytes) const {
    const std::int64_t live =
        std::int64_t{recorded_} - firstPacket_.load(std::memory_order_relaxed) + 1;
    if (live <= 0)
        return false;
    if (live >= slotCapacity_)
        return true;
    const std::int64_t used = memoryEnd_.load(std::memory_order_relaxed) - memoryBegin_;
    if (used + bytes > memoryLimit_)
        return true;
    return budget_ != 0 && used + bytes + RecordBytes * (live + 1) > budget_;
}

void PacketStore::DropOldest() {
    const std::int32_t first = firstPacket_.load(std::memory_order_relaxed);
    const TPacketRecord* oldest = Slot(first);
    memoryBegin_ = oldest->Offset + oldest->Length;
    firstPacket_.store(first + 1, std::memory_order_release);
}

bool PacketStore::RecordMemoryPacket(ByteView received, const IpHeader& header, PortPair ports,
                                     const AddressString& sourceText, const AddressString& destText,
                                     double time, std::int64_t timestampUs) {
    IpDatagram datagram;
    datagram.Version = 4;
    datagram.V4 = header;
    datagram.Protocol = header.Protocol;
    datagram.Length = header.Length;
    datagram.Direction = header.Direction;
    datagram.Ports = ports;
    return RecordMemoryPacket(received, datagram, sourceText, destText, time, timestampUs);
}

bool PacketStore::RecordMemoryPacket(ByteView received, const IpDatagram& datagram,
                                     const AddressString& sourceText, const AddressString& destText,
                                     double time, std::int64_t timestampUs) {
    // Made here and copied into its slot whole: the slot's memory is written once.
    TPacketRecord record;
    record.Time = time;
    record.TimestampUs = timestampUs;
    record.Protocol = datagram.Protocol;
    record.Direction = static_cast<std::int8_t>(datagram.Direction);
    if (datagram.Version == 6) {
        record.EtherType = EtherTypeIpv6;
    } else {
        record.EtherType = EtherTypeIpv4;
        record.SourceIp = sourceText;
        record.DestIp = destText;
    }
    if (datagram.Class() == ProtocolClass::Icmp) {
        record.SourcePort = -1;
        record.DestPort = -1;
    } else {
        record.SourcePort = datagram.Ports.SourcePort;
        record.DestPort = datagram.Ports.DestPort;
    }
    return RecordPacket(record, datagram.Bytes(received));
}

std::uint8_t* PacketStore::LandingRoom(std::size_t bytes) {
    // Only the worker moves the content's ends, so it reads them without the guard.
    if (StopRequested.load(std::memory_order_acquire) || !memory_ || !records_)
        return nullptr;
    if (memory_->Written()) {
        // Room in the batch, which no reader sees; a full batch is written out first.
        if (bytes > batch_.size())
            return nullptr;
        if (batched_ + bytes > batch_.size())
            WriteBatch();
        return batch_.data() + batched_;
    }
    const std::int64_t start = memoryEnd_.load(std::memory_order_relaxed);
    const std::int64_t end = start + static_cast<std::int64_t>(bytes);
    const std::int64_t capacity = memory_->Capacity();
    // Readers copy only [memoryBegin_, memoryEnd_): room that stays within one ring of the
    // begin is touched by none of them, and room that does not wrap is one piece.
    if (start % capacity + static_cast<std::int64_t>(bytes) > capacity ||
        end - memoryBegin_ > capacity || memory_->PreparedEnd() < end)
        return nullptr;
    return memory_->At(start);
}

bool PacketStore::RecordPacket(TPacketRecord& record, ByteView bytes) {
    if (StopRequested.load(std::memory_order_acquire))
        return false;
    const std::int32_t count = recorded_;
    if (!memory_ || !records_ || count >= lastNumber_)
        return false;
    const std::int32_t number = count + 1;

    // Only this thread moves the end.
    const std::int64_t start = memoryEnd_.load(std::memory_order_relaxed);
    if (keepNewest_) {
        // Room is made by letting the oldest go, and a packet always fits an empty memory.
        bytes =
            bytes.First(static_cast<std::size_t>(memoryLimit_ - (budget_ != 0 ? RecordBytes : 0)));
    } else {
        // The headroom holds any datagram up to 64 KiB; only an offloaded segment beyond that
        // can be larger, and it keeps what fits (the limit test below then stops the capture).
        bytes = bytes.First(static_cast<std::size_t>(memory_->Capacity() - start));
    }
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    if (!Prepared(start + size, number))
        return false;

    record.Offset = start;
    record.Length = static_cast<std::int32_t>(size);
    // Bytes landed at the end (LandingRoom) are in place already; room that was clear of the
    // content then still is, as the begin only moves on.
    const bool landed = size == 0 || bytes.data() == (memory_->Written() ? batch_.data() + batched_
                                                                         : memory_->At(start));
    std::int64_t used = 0;
    if (keepNewest_) {
        std::lock_guard<std::mutex> lock(captureMemoryGuard_);
        // Readers copy a packet only under the guard and only while it is in memory, so a
        // packet let go here is read by none of them when its slot and bytes are overwritten.
        while (NeedsRoom(size))
            DropOldest();
        PutBytes(start, bytes, landed);
        memoryEnd_.store(start + size, std::memory_order_release);
        used = start + size - memoryBegin_;
    } else {
        // Nothing is overwritten while every packet stays, and readers copy only the packets the
        // count covers, raised below: the bytes need no guard.
        PutBytes(start, bytes, landed);
        memoryEnd_.store(start + size, std::memory_order_release);
        used = start + size - memoryBegin_;
    }
    memory_->SetContent(memoryBegin_, start + size);
    const std::int32_t first = firstPacket_.load(std::memory_order_relaxed);
    records_->SetContent((std::int64_t{first} - 1) * RecordBytes,
                         std::int64_t{number} * RecordBytes);

    new (Slot(number)) TPacketRecord(record);

    if (!keepNewest_) {
        if (budget_ == 0 && used > memoryLimit_)
            Stop(LimitReached::CaptureMemory);
        else if (budget_ != 0 && used + RecordBytes * number > budget_)
            Stop(LimitReached::Memory);
    }
    if (number == lastNumber_)
        Stop(budget_ == 0 && !keepNewest_ ? LimitReached::Table : LimitReached::Packets);
    recorded_ = number;
    unpublishedSize_ += size;
    if (!batches_.load(std::memory_order_relaxed)) {
        WriteBatch();
        Publish();
    }

    if (preparer_) {
        // Hurried only once half its margin is used: a file's worker, which it keeps only two
        // steps ahead of, would otherwise wake it for every packet.
        const std::int64_t margin = preparer_->Margin() / 2;
        if (memory_->PreparedEnd() - (start + size) < margin ||
            records_->PreparedEnd() - std::int64_t{number} * RecordBytes < margin)
            preparer_->Hurry();
    }
    return true;
}

void PacketStore::PutBytes(std::int64_t start, ByteView bytes, bool landed) {
    if (!memory_->Written()) {
        if (!landed)
            memory_->Write(start, bytes.data(), bytes.size());
        return;
    }
    if (!landed && batched_ + bytes.size() > batch_.size())
        WriteBatch();
    if (batched_ == 0)
        batchFrom_ = start;
    if (landed) {
        batched_ += bytes.size();
    } else if (bytes.size() > batch_.size()) {
        // Larger than a batch (only an offloaded segment): written as it is.
        memory_->WriteThrough(start, bytes.data(), bytes.size());
    } else {
        std::memcpy(batch_.data() + batched_, bytes.data(), bytes.size());
        batched_ += bytes.size();
    }
}

void PacketStore::WriteBatch() {
    if (batched_ == 0)
        return;
    // A batch is far smaller than the memory, so it never wraps onto itself; a packet it
    // overwrites there has left memory (under the guard) before its place was given again.
    memory_->WriteThrough(batchFrom_, batch_.data(), batched_);
    batched_ = 0;
}

void PacketStore::Publish() {
    if (unpublishedSize_ != 0) {
        captureSize_.store(captureSize_.load(std::memory_order_relaxed) + unpublishedSize_,
                           std::memory_order_release);
        unpublishedSize_ = 0;
    }
    if (recordCount_.load(std::memory_order_relaxed) != recorded_) {
        recordCount_.store(recorded_, std::memory_order_release);
        packetCount_.store(recorded_, std::memory_order_release);
    }
}

void PacketStore::SetRecordInBatches(bool batches) {
    batches_.store(batches, std::memory_order_relaxed);
}

void PacketStore::PublishBatch() {
    if (!memory_)
        return;
    WriteBatch();
    Publish();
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
    return memoryEnd_.load(std::memory_order_acquire) - memoryBegin_;
}

std::int64_t PacketStore::MemoryInUse() const {
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    const std::int64_t live = std::int64_t{recordCount_.load(std::memory_order_acquire)} -
                              firstPacket_.load(std::memory_order_acquire) + 1;
    return memoryEnd_.load(std::memory_order_acquire) - memoryBegin_ +
           RecordBytes * std::max<std::int64_t>(live, 0);
}

TPacketRecord* PacketStore::Slot(std::int32_t number) const {
    return reinterpret_cast<TPacketRecord*>(
        records_->At((std::int64_t{number} - 1) % slotCapacity_ * RecordBytes));
}

bool PacketStore::CopyRecord(std::int32_t number, TPacketRecord& record) const {
    // In the file modes the count rises without records.
    if (number < firstPacket_.load(std::memory_order_acquire) ||
        number > recordCount_.load(std::memory_order_acquire) || !records_) {
        return false;
    }
    record = *Slot(number);
    return true;
}

TPacketRecord PacketStore::Record(std::int32_t number) const {
    TPacketRecord record;
    if (number < 1 || number > recordCount_.load(std::memory_order_acquire))
        return record;
    if (!keepNewest_)
        return *Slot(number);  // a slot never changes once the count covers it
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    if (!CopyRecord(number, record))
        record = TPacketRecord{};
    return record;
}

bool PacketStore::ReadPacket(std::int32_t number, TPacketRecord& record,
                             std::vector<std::uint8_t>& bytes) const {
    bytes.clear();
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    if (!CopyRecord(number, record) || record.Length < 0 || record.Offset < memoryBegin_ ||
        record.Offset + record.Length > memoryEnd_.load(std::memory_order_acquire)) {
        record = TPacketRecord{};
        return false;
    }
    bytes.resize(static_cast<std::size_t>(record.Length));
    memory_->Read(record.Offset, bytes.data(), bytes.size());
    return true;
}

bool PacketStore::ReadPacketHead(std::int32_t number, TPacketRecord& record,
                                 std::array<std::uint8_t, 40>& head, std::size_t& got) const {
    got = 0;
    std::lock_guard<std::mutex> lock(captureMemoryGuard_);
    if (!CopyRecord(number, record) || record.Length < 0 || record.Offset < memoryBegin_ ||
        record.Offset + record.Length > memoryEnd_.load(std::memory_order_acquire)) {
        record = TPacketRecord{};
        return false;
    }
    got = std::min(head.size(), static_cast<std::size_t>(record.Length));
    memory_->Read(record.Offset, head.data(), got);
    return true;
}

std::vector<std::uint8_t> PacketStore::ReadPacketBytes(std::int32_t number) const {
    TPacketRecord record;
    std::vector<std::uint8_t> bytes;
    ReadPacket(number, record, bytes);
    return bytes;
}

}  // namespace quillon
