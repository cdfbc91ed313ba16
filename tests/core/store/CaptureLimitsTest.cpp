// Captures beyond the options' limits: a memory shared by packets and their records, backed in
// steps ahead of the worker, and stores that keep the newest packets as rings.
#include "core/store/CaptureLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "core/settings/CaptureLimitSettings.h"
#include "core/store/PacketStore.h"

namespace quillon {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t RecordBytes = sizeof(TPacketRecord);
const AddressString SourceText("198.18.0.1");
const AddressString DestText("198.18.0.2");

// Packet `n` of these tests: 20 to 1,519 bytes, each byte derived from n, its number in the
// source port and its time stamp, so a copy shows whether it belongs to the packet it is read
// for and is whole.
std::size_t SizeOf(std::int32_t n) {
    return 20 + static_cast<std::size_t>(n) * 7919 % 1500;
}

std::vector<std::uint8_t> BytesOf(std::int32_t n, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
    return bytes;
}

bool RecordPacket(PacketStore& store, std::int32_t n, std::size_t size) {
    const std::vector<std::uint8_t> bytes = BytesOf(n, size);
    IpHeader header;
    header.Version = 4;
    header.HeaderLength = 20;
    header.Protocol = ProtocolUdp;
    header.Length = static_cast<std::uint32_t>(size);
    return store.RecordMemoryPacket(ByteView(bytes.data(), bytes.size()), header,
                                    PortPair{static_cast<std::uint16_t>(n), 7}, SourceText,
                                    DestText, 45000.5, n);
}

bool RecordPacket(PacketStore& store, std::int32_t n) {
    return RecordPacket(store, n, SizeOf(n));
}

// Whether packet `n` reads back whole, record and bytes, copied together.
bool ReadsBack(const PacketStore& store, std::int32_t n, std::size_t size) {
    TPacketRecord record;
    std::vector<std::uint8_t> bytes;
    return store.ReadPacket(n, record, bytes) && record.TimestampUs == n &&
           record.SourcePort == (n & 0xFFFF) && record.Length == static_cast<std::int32_t>(size) &&
           bytes == BytesOf(n, size);
}

bool ReadsBack(const PacketStore& store, std::int32_t n) {
    return ReadsBack(store, n, SizeOf(n));
}

// A store keeping the newest under the options' limits of `mb` MiB.
void ResetKeepingNewest(PacketStore& store, std::int32_t mb, std::int64_t memoryBytes = 0) {
    CaptureLimits limits;
    limits.KeepNewest = true;
    limits.MemoryBytes = memoryBytes;
    store.SetCaptureLimits(limits);
    ASSERT_TRUE(store.ResetCaptureStore(mb));
}

TEST(KeepNewest, AFullTableLetsTheOldestGoAndNumberingGoesOn) {
    PacketStore store;
    ResetKeepingNewest(store, 64);
    constexpr std::int32_t More = 1000;
    constexpr std::int32_t Last = PacketStore::TableSlots + More;
    for (std::int32_t n = 1; n <= Last; ++n) {
        if (!RecordPacket(store, n, 20))
            FAIL() << "packet " << n << " refused";
    }
    EXPECT_FALSE(store.StopRequested);
    EXPECT_EQ(store.PacketCount(), Last);
    EXPECT_EQ(store.FirstPacket(), More + 1);
    EXPECT_EQ(store.CaptureMemoryUsed(), std::int64_t{PacketStore::TableSlots} * 20);
    EXPECT_EQ(store.CaptureSize(), std::int64_t{Last} * 20) << "the size counts every packet";
    for (const std::int32_t gone : {1, More}) {
        EXPECT_EQ(store.Record(gone).Length, 0) << gone;
        EXPECT_TRUE(store.ReadPacketBytes(gone).empty()) << gone;
    }
    for (const std::int32_t kept : {More + 1, More + 2, Last / 2, Last})
        EXPECT_TRUE(ReadsBack(store, kept, 20)) << kept;
}

TEST(KeepNewest, AFullMemoryLetsGoJustEnoughAndPacketsWrapAroundItsEnd) {
    PacketStore store;
    ResetKeepingNewest(store, 1);
    constexpr std::int32_t Packets = 5000;  // some 3.8 MB through 1 MiB: the end passed thrice
    std::int64_t inMemory = 0;
    std::int32_t first = 1;
    for (std::int32_t n = 1; n <= Packets; ++n) {
        ASSERT_TRUE(RecordPacket(store, n)) << n;
        // The packets that fit, oldest leaving first.
        inMemory += static_cast<std::int64_t>(SizeOf(n));
        while (inMemory > PacketStore::BytesPerMb)
            inMemory -= static_cast<std::int64_t>(SizeOf(first++));
        ASSERT_EQ(store.FirstPacket(), first) << n;
        ASSERT_EQ(store.CaptureMemoryUsed(), inMemory) << n;
    }
    EXPECT_FALSE(store.StopRequested);
    for (std::int32_t n = first; n <= Packets; ++n)
        ASSERT_TRUE(ReadsBack(store, n)) << n;
    EXPECT_FALSE(ReadsBack(store, first - 1));
}

// Packet `n` as a source that copies its datagrams lands it: its bytes written into the store's
// room when there is some (its own buffer otherwise), then recorded from there unless `filtered`.
// Whether it landed in the store's room; false in `recorded` when the store refused it.
bool LandPacket(PacketStore& store, std::int32_t n, bool filtered, bool& recorded) {
    const std::vector<std::uint8_t> bytes = BytesOf(n, SizeOf(n));
    std::vector<std::uint8_t> own;
    std::uint8_t* room = store.LandingRoom(bytes.size());
    const bool landed = room != nullptr;
    if (!landed) {
        own.resize(bytes.size());
        room = own.data();
    }
    std::copy(bytes.begin(), bytes.end(), room);
    recorded = true;
    if (filtered)
        return landed;
    IpHeader header;
    header.Version = 4;
    header.HeaderLength = 20;
    header.Protocol = ProtocolUdp;
    header.Length = static_cast<std::uint32_t>(bytes.size());
    recorded = store.RecordMemoryPacket(ByteView(room, bytes.size()), header,
                                        PortPair{static_cast<std::uint16_t>(n), 7}, SourceText,
                                        DestText, 45000.5, n);
    return landed;
}

// Whether the packet numbered `number` reads back whole as the packet its time stamp names.
bool HoldsItsOwnBytes(const PacketStore& store, std::int32_t number) {
    TPacketRecord record;
    std::vector<std::uint8_t> bytes;
    if (!store.ReadPacket(number, record, bytes))
        return false;
    const auto n = static_cast<std::int32_t>(record.TimestampUs);
    return record.SourcePort == (n & 0xFFFF) && bytes == BytesOf(n, SizeOf(n));
}

// How a store under test keeps its bytes while datagrams land in it.
struct LandingCase {
    const char* Name;
    std::int64_t MemoryBytes;  // 0: the options' 1 MiB, a memory the store writes itself
    bool Batches;              // the worker's way: published by PublishBatch, every 500th packet
};

class Landing : public testing::TestWithParam<LandingCase> {};

// Datagrams copied once, straight into the store's room: the room is clear of every packet kept,
// also while the memory wraps and the oldest leave, datagrams landed but filtered out leave
// nothing behind, and packets recorded in a batch are seen, whole, only once it is published.
TEST_P(Landing, LandedDatagramsAreKeptWholeAndTheRoomNeverLiesOnAPacketKept) {
    const LandingCase& kind = GetParam();
    PacketStore store;
    if (kind.MemoryBytes != 0) {
        RingPreparer::Steps steps;
        steps.First = 1 * MiB;
        steps.Ahead = 1 * MiB;
        steps.Step = MiB / 4;  // a ring of 2 MiB, passed more than once
        store.SetPrepareStepsForTesting(steps);
        store.SetWaitForPreparedMemory(true);
    }
    ResetKeepingNewest(store, 1, kind.MemoryBytes);
    store.SetRecordInBatches(kind.Batches);
    int landed = 0, refused = 0;
    std::int32_t recorded = 0;
    std::int32_t published = 0;
    for (std::int32_t n = 1; n <= 6000; ++n) {
        bool kept = false;
        const bool filtered = n % 3 == 0;
        // Now and then a datagram from a source that hands over bytes it does not copy.
        if (n % 7 == 0)
            kept = RecordPacket(store, n);
        else
            (LandPacket(store, n, filtered, kept) ? landed : refused)++;
        ASSERT_TRUE(kept) << n;
        if (filtered && n % 7 != 0)
            continue;
        ++recorded;
        if (kind.Batches && recorded % 500 != 0) {
            ASSERT_EQ(store.PacketCount(), published);
            continue;
        }
        store.PublishBatch();
        published = recorded;
        ASSERT_EQ(store.PacketCount(), recorded);
        // The oldest packet kept is untouched by the landings since it was recorded.
        ASSERT_TRUE(HoldsItsOwnBytes(store, store.FirstPacket())) << n;
    }
    store.PublishBatch();
    ASSERT_EQ(store.PacketCount(), recorded);
    EXPECT_GT(landed, 4000);
    if (kind.MemoryBytes != 0)
        EXPECT_GT(refused, 0) << "room across the memory's end is never offered";
    // Every packet still in memory reads back whole and its own.
    for (std::int32_t number = store.FirstPacket(); number <= store.PacketCount(); ++number)
        ASSERT_TRUE(HoldsItsOwnBytes(store, number)) << number;
    store.StopRequested = true;
    EXPECT_EQ(store.LandingRoom(100), nullptr);
}

INSTANTIATE_TEST_SUITE_P(KeepNewest, Landing,
                         testing::Values(LandingCase{"WrittenMemoryPacketByPacket", 0, false},
                                         LandingCase{"WrittenMemoryInBatches", 0, true},
                                         LandingCase{"MemoryBackedInSteps", 1 * MiB, false}),
                         [](const testing::TestParamInfo<LandingCase>& info) {
                             return info.param.Name;
                         });

// What another thread sees while the worker lets packets go: every packet it copies is whole and
// its own, and a packet it cannot copy has left memory.
TEST(KeepNewest, ReadersNeverCopyAPacketBeingOverwritten) {
    PacketStore store;
    ResetKeepingNewest(store, 1);
    constexpr std::int32_t Packets = 100000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (std::int32_t n = 1; n <= Packets; ++n)
            RecordPacket(store, n);
        done = true;
    });
    std::mt19937 random(7);
    std::int64_t copied = 0;
    std::int64_t torn = 0;
    std::int64_t missing = 0;  // not copied, yet still in memory afterwards
    while (!done) {
        const std::int32_t count = store.PacketCount();
        if (count == 0)
            continue;
        // Mostly the oldest, where packets leave, now and then any.
        const std::int32_t first = store.FirstPacket();
        const std::int32_t n =
            random() % 4 != 0 ? first + static_cast<std::int32_t>(random() % 8)
                              : first + static_cast<std::int32_t>(random() % (count - first + 1));
        if (n > count)
            continue;
        TPacketRecord record;
        std::vector<std::uint8_t> bytes;
        if (store.ReadPacket(n, record, bytes)) {
            ++copied;
            if (record.TimestampUs != n || bytes != BytesOf(n, SizeOf(n)))
                ++torn;
        } else if (n >= store.FirstPacket()) {
            ++missing;
        }
        const TPacketRecord alone = store.Record(n);
        if (alone.Length != 0 && alone.TimestampUs != n)
            ++torn;
    }
    worker.join();
    EXPECT_GT(copied, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(missing, 0);
}

TEST(LargerLimits, PacketsAndTheirRecordsShareTheMemory) {
    PacketStore store;
    CaptureLimits limits;
    limits.MemoryBytes = 4 * MiB;
    store.SetCaptureLimits(limits);
    ASSERT_TRUE(store.ResetCaptureStore(1));
    EXPECT_EQ(store.CaptureMemoryLimit(), 4 * MiB);
    // 100 bytes and a record each: the first packet to end beyond 4 MiB stays and stops.
    const std::int32_t crossing = static_cast<std::int32_t>(4 * MiB / (100 + RecordBytes)) + 1;
    std::int32_t n = 0;
    while (RecordPacket(store, n + 1, 100))
        ++n;
    EXPECT_EQ(n, crossing);
    EXPECT_TRUE(store.StopRequested);
    EXPECT_EQ(store.LimitThatStopped(), PacketStore::LimitReached::Memory);
    EXPECT_GT(store.MemoryInUse(), 4 * MiB);
    EXPECT_TRUE(ReadsBack(store, crossing, 100));
    EXPECT_TRUE(ReadsBack(store, 1, 100));
}

TEST(LargerLimits, EachLimitSaysItStoppedTheCapture) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    while (RecordPacket(store, store.PacketCount() + 1, 1500)) {
    }
    EXPECT_EQ(store.LimitThatStopped(), PacketStore::LimitReached::CaptureMemory);

    ASSERT_TRUE(store.ResetCaptureStore(16));
    EXPECT_EQ(store.LimitThatStopped(), PacketStore::LimitReached::None);
    while (RecordPacket(store, store.PacketCount() + 1, 20)) {
    }
    EXPECT_EQ(store.PacketCount(), PacketStore::TableSlots);
    EXPECT_EQ(store.LimitThatStopped(), PacketStore::LimitReached::Table);
}

// A budget of 24 MiB kept as rings of the newest, backed 1 MiB at a time at most 2 MiB ahead of
// the worker: some 45 MB of packets and records pass through; the worker waits for its memory as
// a file's does, so every packet is recorded, and each kept one reads back whole.
TEST(LargerLimits, KeepingTheNewestRingsHandBackWhatTheyLeftBehind) {
    PacketStore store;
    RingPreparer::Steps steps;
    steps.First = 1 * MiB;
    steps.Ahead = 2 * MiB;
    steps.Step = 1 * MiB;
    store.SetPrepareStepsForTesting(steps);
    store.SetWaitForPreparedMemory(true);
    ResetKeepingNewest(store, 1, 24 * MiB);
    constexpr std::int32_t Packets = 300000;
    for (std::int32_t n = 1; n <= Packets; ++n) {
        if (!RecordPacket(store, n, 20 + n % 200))
            FAIL() << "packet " << n << " refused";
    }
    EXPECT_FALSE(store.StopRequested);
    EXPECT_EQ(store.UnpreparedDrops(), 0u);
    EXPECT_LE(store.MemoryInUse(), 24 * MiB);
    EXPECT_GT(store.FirstPacket(), 1);
    for (std::int32_t n = store.FirstPacket(); n <= Packets; n += 97)
        ASSERT_TRUE(ReadsBack(store, n, 20 + n % 200)) << n;
    EXPECT_TRUE(ReadsBack(store, Packets, 20 + Packets % 200));
}

TEST(LargerLimits, ALiveWorkerThatCatchesUpWithTheMemoryCountsTheDatagramAsDropped) {
    PacketStore store;
    RingPreparer::Steps steps;
    steps.First = 1 * MiB;
    steps.Paused = true;  // nothing beyond the first step gets its pages
    store.SetPrepareStepsForTesting(steps);
    CaptureLimits limits;
    limits.MemoryBytes = 8 * MiB;
    store.SetCaptureLimits(limits);
    ASSERT_TRUE(store.ResetCaptureStore(1));
    std::int32_t n = 0;
    while (RecordPacket(store, n + 1, 1000))
        ++n;
    // The first MiB of bytes held them; the next packet was not waited for.
    EXPECT_EQ(n, static_cast<std::int32_t>(MiB / 1000));
    EXPECT_EQ(store.UnpreparedDrops(), 1u);
    EXPECT_FALSE(store.StopRequested);
    EXPECT_FALSE(RecordPacket(store, n + 1, 1000));
    EXPECT_EQ(store.UnpreparedDrops(), 2u);
    EXPECT_EQ(store.PacketCount(), n);
    EXPECT_TRUE(ReadsBack(store, n, 1000));
}

TEST(CaptureLimits, UpToThreeQuartersOfThePhysicalMemoryInWholeGb) {
    constexpr std::int64_t GiB = BytesPerGb;
    struct Case {
        std::int64_t Physical;
        std::int32_t Most;
    };
    for (const Case c :
         {Case{24 * GiB, 18}, Case{GiB * 3 / 2, 1}, Case{GiB, 0}, Case{0, 0}, Case{23 * GiB, 17}}) {
        EXPECT_EQ(MaxMemoryGb(c.Physical), c.Most) << c.Physical;
    }
    EXPECT_EQ(ClampMemoryGb(100, 24 * GiB), 18);
    EXPECT_EQ(ClampMemoryGb(0, 24 * GiB), 1);
    EXPECT_EQ(ClampMemoryGb(-5, 24 * GiB), 1);

    CaptureLimitSettings settings;
    settings.UpToGb = true;
    settings.MemoryGb = 40;
    settings.RotateMb = -3;
    settings.RotateFiles = 1000000;
    const CaptureLimitSettings clamped = Clamped(settings, 24 * GiB);
    EXPECT_TRUE(clamped.UpToGb);
    EXPECT_EQ(clamped.MemoryGb, 18);
    EXPECT_EQ(clamped.RotateMb, 0);
    EXPECT_EQ(clamped.RotateFiles, MaxRotateFiles);
    EXPECT_EQ(StoreLimits(clamped).MemoryBytes, 18 * GiB);
    EXPECT_FALSE(Clamped(settings, GiB).UpToGb) << "a machine without a GB to give";
    EXPECT_EQ(HighestNumberUnder({}), PacketStore::TableSlots);
    EXPECT_EQ(HighestNumberUnder(StoreLimits(clamped)), HighestPacketNumber);
}

}  // namespace
}  // namespace quillon
