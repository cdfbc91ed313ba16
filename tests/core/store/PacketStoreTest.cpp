/*
 * Tests for PacketStore's in-memory capture. They cover how records chain their offsets and keep
 * their fields, how the packet that crosses the memory or table limit is kept and then stops
 * recording, and how resets and releases clear state even when allocation fails. They also check
 * that a reader on another thread sees only complete packets. Each datagram comes from
 * PatternBytes, so bytes read back can be matched to the packet they were written for.
 * ResetCaptureStore comes before any recording; after a failed reset or ReleaseCaptureStore the
 * store refuses packets.
 */
#include "core/store/PacketStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace quillon {
namespace {

// Passed as text for every record; the first test compares the stored SourceIp and DestIp against
// these strings.
const AddressString SourceText("198.18.0.1");
const AddressString DestText("198.18.0.2");

// A datagram of `size` bytes whose every byte is derived from `seed`, so a copy shows whether it
// belongs to the packet it is read for.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed) {
    // Byte i is seed*31 + i*7 truncated to 8 bits; for seed 1 the bytes run 31, 38, 45 and so on.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    }
    return bytes;
}

// A minimal IPv4 header. TotalLength is cut to 16 bits while Length keeps the full value, which
// tests overwrite to claim more bytes than arrived.
IpHeader HeaderOf(std::uint8_t protocol, std::uint32_t length,
                  PacketDirection direction = PacketDirection::In) {
    IpHeader header;
    header.Version = 4;
    header.HeaderLength = 20;
    header.TotalLength = static_cast<std::uint16_t>(length);
    header.Protocol = protocol;
    header.Direction = direction;
    header.Length = length;
    return header;
}

bool Record(PacketStore& store, const std::vector<std::uint8_t>& bytes, std::uint8_t protocol,
            PortPair ports = {}, double time = 0) {
    // Length in the header always equals the vector's size here, so the stored length is the
    // datagram's.
    return store.RecordMemoryPacket(ByteView(bytes.data(), bytes.size()),
                                    HeaderOf(protocol, static_cast<std::uint32_t>(bytes.size())),
                                    ports, SourceText, DestText, time);
}

// Sizes 40, 32 and 28 chain to offsets 0, 40 and 72, and 100 bytes in all for both the size and
// the memory used.
TEST(PacketStore, RecordsChainTheirOffsetsAndKeepTheirFields) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    const auto tcp = PatternBytes(40, 1);
    const auto udp = PatternBytes(32, 2);
    const auto icmp = PatternBytes(28, 3);
    ASSERT_TRUE(store.RecordMemoryPacket(ByteView(tcp.data(), tcp.size()),
                                         HeaderOf(ProtocolTcp, 40, PacketDirection::Out),
                                         PortPair{49152, 80}, SourceText, DestText, 45000.25));
    ASSERT_TRUE(Record(store, udp, ProtocolUdp, PortPair{53, 65535}));
    ASSERT_TRUE(Record(store, icmp, ProtocolIcmp, PortPair{1234, 5678}));

    ASSERT_EQ(store.PacketCount(), 3);
    EXPECT_EQ(store.CaptureSize(), 100);
    EXPECT_EQ(store.CaptureMemoryUsed(), 100);

    const TPacketRecord& first = store.Record(1);
    EXPECT_EQ(first.Offset, 0);
    EXPECT_EQ(first.Length, 40);
    EXPECT_EQ(first.Time, 45000.25);
    EXPECT_EQ(first.Protocol, ProtocolTcp);
    EXPECT_EQ(first.Direction, static_cast<std::int32_t>(PacketDirection::Out));
    EXPECT_EQ(first.SourceIp, "198.18.0.1");
    EXPECT_EQ(first.DestIp, "198.18.0.2");
    EXPECT_EQ(first.SourcePort, 49152);
    EXPECT_EQ(first.DestPort, 80);
    // The store fills in the IPv4 EtherType itself; HeaderOf never sets it.
    EXPECT_EQ(first.EtherType, 0x0800);

    EXPECT_EQ(store.Record(2).Offset, 40);
    EXPECT_EQ(store.Record(2).DestPort, 65535);
    EXPECT_EQ(store.Record(3).Offset, 72);
    EXPECT_EQ(store.Record(3).SourcePort, -1) << "ICMP has no ports, whatever the caller passed";
    EXPECT_EQ(store.Record(3).DestPort, -1);

    EXPECT_EQ(store.ReadPacketBytes(1), tcp);
    EXPECT_EQ(store.ReadPacketBytes(2), udp);
    EXPECT_EQ(store.ReadPacketBytes(3), icmp);
    // Numbers are 1-based, so 0 and one past the count both read as empty.
    EXPECT_TRUE(store.ReadPacketBytes(0).empty());
    EXPECT_TRUE(store.ReadPacketBytes(4).empty());
    EXPECT_EQ(store.Record(4).Length, 0) << "a number beyond the count reads as an empty record";
}

TEST(PacketStore, TheDatagramCrossingTheMemoryLimitIsStoredWholeAndStopsRecording) {
    // With 1500-byte packets, 699 end at 1,048,500, within 1 MiB; the 700th ends at 1,050,000,
    // beyond it.
    struct Case {
        std::size_t packetSize;
        std::int32_t crossingPacket;  // the first packet whose end lies beyond 1 MiB
    };
    // 1024 packets of 1024 bytes end exactly at the limit, which is not beyond it.
    for (const Case c : {Case{1500, 700}, Case{1024, 1025}}) {
        SCOPED_TRACE(c.packetSize);
        PacketStore store;
        ASSERT_TRUE(store.ResetCaptureStore(1));
        const auto bytes = PatternBytes(c.packetSize, 9);
        for (std::int32_t n = 1; n < c.crossingPacket; ++n) {
            ASSERT_TRUE(Record(store, bytes, ProtocolUdp));
            ASSERT_FALSE(store.StopRequested) << "packet " << n;
        }
        // The crossing packet is still accepted and stored whole; only then is StopRequested
        // raised.
        ASSERT_TRUE(Record(store, bytes, ProtocolUdp));
        EXPECT_TRUE(store.StopRequested);
        EXPECT_EQ(store.PacketCount(), c.crossingPacket);
        EXPECT_EQ(store.Record(c.crossingPacket).Length, static_cast<std::int32_t>(c.packetSize));
        EXPECT_EQ(store.ReadPacketBytes(c.crossingPacket), bytes);
        EXPECT_GT(store.CaptureMemoryUsed(), PacketStore::BytesPerMb);

        // Once stopped, the store refuses packets and keeps its count and size. For 1500 bytes the
        // size stays 700 x 1500 = 1,050,000.
        EXPECT_FALSE(Record(store, bytes, ProtocolUdp));
        EXPECT_EQ(store.PacketCount(), c.crossingPacket);
        EXPECT_EQ(store.CaptureSize(), static_cast<std::int64_t>(c.packetSize) * c.crossingPacket);
    }
}

TEST(PacketStore, StopRequestedFromOutsideRecordsNothingMore) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    // The flag set from outside alone is enough to refuse; nothing is stored and no memory is
    // used.
    store.StopRequested = true;
    EXPECT_FALSE(Record(store, PatternBytes(40, 1), ProtocolTcp));
    EXPECT_EQ(store.PacketCount(), 0);
    EXPECT_EQ(store.CaptureMemoryUsed(), 0);
}

TEST(PacketStore, TheLastTableSlotStopsTheCaptureAndNothingFollowsIt) {
    PacketStore store;
    // 16 MiB leaves room for every slot at 20 bytes each, so the table, not the memory, is what
    // stops this capture.
    ASSERT_TRUE(store.ResetCaptureStore(16));
    const auto bytes = PatternBytes(20, 4);
    for (std::int32_t n = 1; n < PacketStore::TableSlots; ++n) {
        if (!Record(store, bytes, ProtocolIcmp))
            FAIL() << "packet " << n << " refused";
    }
    EXPECT_FALSE(store.StopRequested);
    ASSERT_TRUE(Record(store, bytes, ProtocolIcmp));
    EXPECT_TRUE(store.StopRequested);
    EXPECT_EQ(store.PacketCount(), PacketStore::TableSlots);
    // Equal 20-byte packets placed back to back put the last one at (slots - 1) x 20.
    EXPECT_EQ(store.Record(PacketStore::TableSlots).Offset, (PacketStore::TableSlots - 1) * 20);
    EXPECT_EQ(store.ReadPacketBytes(PacketStore::TableSlots), bytes);

    // Even with the flag cleared behind the store's back, the table takes no 655,353rd record.
    store.StopRequested = false;
    // The table refuses the extra record by its own count, not through the flag.
    EXPECT_FALSE(Record(store, bytes, ProtocolIcmp));
    EXPECT_EQ(store.PacketCount(), PacketStore::TableSlots);
}

TEST(PacketStore, ResetReleasesEveryRecordAndStartsAgainAtOffsetZero) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    const auto big = PatternBytes(1500, 5);
    while (Record(store, big, ProtocolTcp)) {
    }
    ASSERT_TRUE(store.StopRequested);

    ASSERT_TRUE(store.ResetCaptureStore(2));
    EXPECT_EQ(store.PacketCount(), 0);
    EXPECT_EQ(store.CaptureSize(), 0);
    EXPECT_EQ(store.CaptureMemoryUsed(), 0);
    // The limit follows the new reset's argument, 2 MiB here, rather than the first reset's.
    EXPECT_EQ(store.CaptureMemoryLimit(), 2 * PacketStore::BytesPerMb);
    EXPECT_FALSE(store.StopRequested);
    EXPECT_TRUE(store.ReadPacketBytes(1).empty());
    EXPECT_EQ(store.Record(1).Length, 0);

    const auto small = PatternBytes(28, 6);
    ASSERT_TRUE(Record(store, small, ProtocolIcmp));
    EXPECT_EQ(store.Record(1).Offset, 0);
    EXPECT_EQ(store.ReadPacketBytes(1), small);

    store.ReleaseCaptureStore();
    EXPECT_EQ(store.PacketCount(), 0);
    // Release leaves no memory, so recording is refused until the next reset.
    EXPECT_FALSE(Record(store, small, ProtocolIcmp)) << "no capture memory after the release";
}

TEST(PacketStore, AResetWithoutMemoryFailsButStillClearsCountersAndFlag) {
    // Both a null pointer and a thrown bad_alloc count as an allocation that failed.
    const PacketStore::MemoryAllocator failures[] = {
        [](std::size_t) { return std::unique_ptr<std::uint8_t[]>(); },
        [](std::size_t) -> std::unique_ptr<std::uint8_t[]> { throw std::bad_alloc(); },
    };
    for (const auto& failure : failures) {
        PacketStore store;
        ASSERT_TRUE(store.ResetCaptureStore(1));
        ASSERT_TRUE(Record(store, PatternBytes(40, 1), ProtocolTcp));
        store.StopRequested = true;

        store.SetMemoryAllocatorForTesting(failure);
        // The reset reports failure, yet the counters and the stop flag are still cleared, as the
        // lines below check.
        EXPECT_FALSE(store.ResetCaptureStore(256));
        EXPECT_EQ(store.PacketCount(), 0);
        EXPECT_EQ(store.CaptureSize(), 0);
        EXPECT_FALSE(store.StopRequested);
        EXPECT_FALSE(Record(store, PatternBytes(40, 1), ProtocolTcp));
        EXPECT_EQ(store.PacketCount(), 0);

        // An empty allocator puts the store back on its own allocation, so a later reset succeeds.
        store.SetMemoryAllocatorForTesting({});
        EXPECT_TRUE(store.ResetCaptureStore(1));
    }
}

TEST(PacketStore, TheRoomIsTheClampedSizePlusOneDatagram) {
    std::size_t asked = 0;
    PacketStore store;
    store.SetMemoryAllocatorForTesting([&asked](std::size_t bytes) {
        asked = bytes;
        return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
    });
    // Zero is clamped up to 1 MiB, and the allocation asked for is 1,048,576 + 65,536 = 1,114,112
    // bytes.
    ASSERT_TRUE(store.ResetCaptureStore(0));
    EXPECT_EQ(store.CaptureMemoryLimit(), PacketStore::BytesPerMb);
    EXPECT_EQ(asked, static_cast<std::size_t>(PacketStore::BytesPerMb + 65536));
    // 1000 MiB is clamped down to 256 MiB.
    ASSERT_TRUE(store.ResetCaptureStore(1000));
    EXPECT_EQ(store.CaptureMemoryLimit(), 256 * PacketStore::BytesPerMb);
}

// What a reader may see while the worker records: every record the count covers is complete and
// its bytes are the ones written for it. The reader looks at the newest packet each time, where a
// record published too early would show.
TEST(PacketStore, AReaderNeverSeesAHalfWrittenPacket) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(8));
    constexpr std::int32_t Packets = 50000;
    // Sizes run from 20 to 219 bytes. The port holds n cut to 16 bits, which is why the check
    // masks n with 0xFFFF.
    auto sizeOf = [](std::int32_t n) { return static_cast<std::size_t>(20 + n % 200); };
    auto isPacket = [&](std::int32_t n) {
        // The record's port and length must match packet n before its bytes are compared with the
        // pattern for n.
        const TPacketRecord& record = store.Record(n);
        if (record.SourcePort != (n & 0xFFFF) ||
            record.Length != static_cast<std::int32_t>(sizeOf(n))) {
            return false;
        }
        const auto bytes = store.ReadPacketBytes(n);
        const auto expected = PatternBytes(sizeOf(n), static_cast<std::uint32_t>(n));
        return bytes == expected;
    };

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int32_t n = 1; n <= Packets; ++n) {
            const auto bytes = PatternBytes(sizeOf(n), static_cast<std::uint32_t>(n));
            Record(store, bytes, ProtocolUdp, PortPair{static_cast<std::uint16_t>(n), 7});
        }
        done = true;
    });
    std::int32_t looks = 0;
    std::int32_t mismatches = 0;
    while (!done) {
        // The count is the newest number published; if it were published before that packet's
        // fields or bytes were written, the check would fail here.
        const std::int32_t newest = store.PacketCount();
        if (newest == 0)
            continue;
        ++looks;
        if (!isPacket(newest))
            ++mismatches;
    }
    writer.join();

    // Averaging about 120 bytes, the 50,000 packets come to some 6 MB, under 8 MiB, so the limit
    // refuses none of them.
    ASSERT_EQ(store.PacketCount(), Packets);
    for (std::int32_t n = 1; n <= Packets; ++n) {
        if (!isPacket(n))
            ++mismatches;
    }
    EXPECT_GT(looks, 0);
    EXPECT_EQ(mismatches, 0);
}

TEST(PacketStore, CaptureSizeCountsPastTwoGigabytesInTheFileModes) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    constexpr std::int64_t Packets = 32769;  // 32,769 x 65,535 bytes just passes 2^31
    for (std::int64_t i = 0; i < Packets; ++i)
        store.CountFilePacket(65535);
    // 32,769 x 65,535 = 2,147,516,415, which is past the largest 32-bit signed value, so the size
    // must be kept in 64 bits.
    EXPECT_EQ(store.CaptureSize(), Packets * 65535);
    EXPECT_GT(store.CaptureSize(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(store.PacketCount(), Packets);
    EXPECT_FALSE(store.StopRequested) << "the memory limits never fire for a file";
    EXPECT_EQ(store.CaptureMemoryUsed(), 0);
    EXPECT_TRUE(store.ReadPacketBytes(1).empty()) << "file packets have no bytes in memory";
    EXPECT_EQ(store.Record(Packets).Length, 0) << "nor records";
}

TEST(PacketStore, HostileLengthsStoreOnlyTheBytesThatArrived) {
    struct Case {
        const char* name;
        std::uint16_t totalLength;
        std::size_t received;
        std::size_t stored;
    };
    // The stored length is the smaller of Total Length and the bytes received, except that Total
    // Length 0 keeps everything received.
    const Case cases[] = {
        {"Total Length 0 (segmentation offload) keeps what arrived", 0, 60, 60},
        {"Total Length beyond what arrived keeps what arrived", 1500, 60, 60},
        {"Total Length shorter than what arrived cuts the trailer", 40, 60, 40},
        {"Total Length shorter than the IP header is still within the bytes", 8, 60, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = PatternBytes(c.received, 3);
        // 0x45 marks IPv4 with a 20-byte header; bytes 2 and 3 carry Total Length in big-endian
        // order and byte 9 the protocol.
        bytes[0] = 0x45;
        bytes[2] = static_cast<std::uint8_t>(c.totalLength >> 8);
        bytes[3] = static_cast<std::uint8_t>(c.totalLength);
        bytes[9] = ProtocolUdp;
        const ByteView received(bytes.data(), bytes.size());
        // The header is decoded from these bytes, so its Length follows the Total Length written
        // above.
        const IpHeader header = DecodeIpHeader(received, Ipv4Octets{198, 18, 0, 1});

        PacketStore store;
        ASSERT_TRUE(store.ResetCaptureStore(1));
        ASSERT_TRUE(store.RecordMemoryPacket(received, header, {}, SourceText, DestText, 0));
        EXPECT_EQ(store.Record(1).Length, static_cast<std::int32_t>(c.stored));
        EXPECT_EQ(store.CaptureSize(), static_cast<std::int64_t>(c.stored));
        EXPECT_EQ(store.ReadPacketBytes(1),
                  std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.stored));
    }
}

TEST(PacketStore, AHeaderClaimingMoreThanArrivedNeverReadsBeyondTheBytes) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    const auto bytes = PatternBytes(30, 8);
    IpHeader lying = HeaderOf(ProtocolTcp, 30);
    // The header claims 5000 bytes against 30 received; only the 30 that arrived are stored and
    // read back.
    lying.Length = 5000;
    ASSERT_TRUE(store.RecordMemoryPacket(ByteView(bytes.data(), bytes.size()), lying, {},
                                         SourceText, DestText, 0));
    EXPECT_EQ(store.ReadPacketBytes(1), bytes);
}

TEST(PacketStore, AnOffloadedSegmentBeyondTheHeadroomKeepsWhatFitsAndStops) {
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    const auto kilobyte = PatternBytes(1024, 1);
    // 1024 packets of 1 KiB end exactly at the 1 MiB limit, which is not beyond it, so the capture
    // is not yet stopped.
    for (int n = 0; n < 1024; ++n)
        ASSERT_TRUE(Record(store, kilobyte, ProtocolUdp));
    ASSERT_FALSE(store.StopRequested);

    const auto huge = PatternBytes(70000, 2);
    // The 70,000-byte segment is cut to the 65,536 bytes of headroom past the limit, and storing
    // it stops the capture.
    ASSERT_TRUE(Record(store, huge, ProtocolTcp));
    EXPECT_TRUE(store.StopRequested);
    EXPECT_EQ(store.Record(1025).Length, 65536);
    EXPECT_EQ(store.ReadPacketBytes(1025),
              std::vector<std::uint8_t>(huge.begin(), huge.begin() + 65536));
    // 1,048,576 + 65,536 = 1,114,112 bytes, the whole room the store allocates for a 1 MiB
    // capture.
    EXPECT_EQ(store.CaptureMemoryUsed(), PacketStore::BytesPerMb + 65536);
}

}  // namespace
}  // namespace quillon
