// The frame ring between the capture helper and the window (and between a stream's reader and
// the worker): whole frames in order across wrap-arounds, a full ring that waits and is woken, and
// a producer or consumer that writes nonsense or dies mid-frame, which the other side survives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "core/sources/FrameRingReader.h"
#include "core/sources/FrameRingWriter.h"
#include "core/sources/SharedArea.h"
#include "core/sources/WakeEvent.h"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A Frame holds what a sink receives: the datagram's bytes, its length on the link and its stamp.
// Equality compares all three.
struct Frame {
    Bytes Datagram;
    std::size_t Wire = 0;
    std::int64_t Stamp = 0;
    bool operator==(const Frame& other) const {
        return Datagram == other.Datagram && Wire == other.Wire && Stamp == other.Stamp;
    }
};

// Collect copies each view's bytes into its own vector, keeping the frames in the order the reader
// hands them over.
struct Collect : FrameSink {
    std::vector<Frame> Frames;
    void TakeFrame(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) override {
        Frames.push_back({Bytes(datagram.begin(), datagram.end()), wireBytes, timestampUs});
    }
};

// Frame `n`: its own size (0 to 200 bytes), bytes and stamp, so a frame out of place shows.
Frame Numbered(int n) {
    Frame frame;
    // The size is n * 37 % 201, from 0 to 200; for example n = 6 gives 222 % 201 = 21 bytes. Byte
    // i is n + i cut to 8 bits.
    frame.Datagram.resize(static_cast<std::size_t>(n * 37 % 201));
    for (std::size_t i = 0; i < frame.Datagram.size(); ++i)
        frame.Datagram[i] = static_cast<std::uint8_t>(n + i);
    // Wire exceeds the captured size by n % 3, so lengths from 0 to 2 bytes over are checked too.
    frame.Wire = frame.Datagram.size() + static_cast<std::size_t>(n % 3);
    frame.Stamp = 1700000000000000 + n;
    return frame;
}

// A ring of `recordBytes` in a shared area, with both wake events.
struct Ring {
    // The area holds the control block followed by recordBytes of records. Placement new builds
    // the control block at its start.
    explicit Ring(std::size_t recordBytes) {
        std::string error;
        Area = SharedArea::Create(FrameRingBlockBytes(recordBytes), error);
        EXPECT_TRUE(Area) << error;
        Control = new (Area->Data()) FrameRingControl;
    }
    // Each side gets the event it signals to the other: the writer wakes FramesCame on publish,
    // and the reader wakes RoomCame after a batch.
    FrameRingWriter Writer() { return FrameRingWriter(Area->Data(), Area->Size(), &FramesCame); }
    FrameRingReader Reader() { return FrameRingReader(Area->Data(), Area->Size(), &RoomCame); }
    std::uint8_t* Records() const {
        // Records start FrameRingControlBytes into the area, just past the control block.
        return static_cast<std::uint8_t*>(Area->Data()) + FrameRingControlBytes;
    }

    std::unique_ptr<SharedArea> Area;
    FrameRingControl* Control = nullptr;
    WakeEvent FramesCame;
    WakeEvent RoomCame;
};

// poll with a zero timeout tests the event without blocking, and Clear resets it. Each check
// therefore sees only wakes that came since the previous check.
bool Signalled(const WakeEvent& event) {
    pollfd ready{event.Fd(), POLLIN, 0};
    const bool signalled = poll(&ready, 1, 0) == 1;
    event.Clear();
    return signalled;
}

// NoStop is a stop flag that is never set, for drains meant to run to their frame limit.
const std::atomic<bool> NoStop{false};

TEST(FrameRing, FramesOfEverySizeArriveWholeAndInOrderAcrossManyWrapArounds) {
    // 1,000 bytes of records: the sizes below wrap with a wrap record, with a gap too short for
    // a header, and exactly at the end.
    Ring ring(1000);
    FrameRingWriter writer = ring.Writer();
    FrameRingReader reader = ring.Reader();
    Collect sink;
    std::vector<Frame> sent;
    int next = 0;
    // Each of the 400 rounds appends 1 to 4 frames and stops at the first one that does not fit.
    // It then publishes and drains 1 to 3 frames, so unread frames are carried into the next
    // round.
    for (int round = 0; round < 400; ++round) {
        // A few frames per batch, as many as fit.
        for (int i = 0; i < 1 + round % 4; ++i) {
            const Frame frame = Numbered(next);
            if (writer.Append(ByteView(frame.Datagram.data(), frame.Datagram.size()), frame.Wire,
                              frame.Stamp) != FrameRingWriter::Appended::Yes)
                break;
            sent.push_back(frame);
            ++next;
        }
        writer.Publish();
        const FrameRingReader::Taken taken = reader.Drain(sink, 1 + round % 3, NoStop);
        ASSERT_FALSE(taken.Damaged) << reader.Fault();
    }
    // Whatever is left after the last round is drained until a drain returns no frames.
    while (reader.Drain(sink, 100, NoStop).Frames > 0) {
    }
    // Written() keeps counting bytes across wraps. More than 20,000 bytes through a 1,000-byte
    // ring means it wrapped more than 20 times.
    EXPECT_GT(writer.Written(), 20 * 1000u) << "the ring went round many times";
    ASSERT_EQ(sink.Frames.size(), sent.size());
    EXPECT_TRUE(sink.Frames == sent);
    EXPECT_FALSE(reader.FramesReady());
}

// Room for every other datagram, one after the other in its own memory, as the store offers it.
struct EveryOtherRoom : FrameLanding {
    // The room is 64 KiB. Asked counts every request, and the second, fourth and later
    // even-numbered requests get none. Last is reset on each call so the sink can tell whether the
    // current frame got room.
    Bytes Memory = Bytes(1 << 16);
    std::size_t Used = 0;
    int Asked = 0;
    const std::uint8_t* Last = nullptr;  // the room given for the last frame asked about
    std::uint8_t* LandingRoom(std::size_t bytes) override {
        Last = nullptr;
        if (Asked++ % 2 == 1 || Used + bytes > Memory.size())
            return nullptr;
        std::uint8_t* room = Memory.data() + Used;
        Used += bytes;
        Last = room;
        return room;
    }
};

TEST(FrameRing, EachDatagramIsCopiedOnceToWhereItIsKeptAndLaterWritesIntoTheRingChangeNothing) {
    Ring ring(1 << 16);
    FrameRingWriter writer = ring.Writer();
    FrameRingReader reader = ring.Reader();
    EveryOtherRoom landing;
    // LandIn points the reader at the landing, so it asks for room for each datagram it takes.
    reader.LandIn(&landing);
    std::vector<Frame> sent;
    for (int n = 1; n <= 40; ++n) {
        sent.push_back(Numbered(n));
        ASSERT_EQ(writer.Append(ByteView(sent.back().Datagram.data(), sent.back().Datagram.size()),
                                sent.back().Wire, sent.back().Stamp),
                  FrameRingWriter::Appended::Yes);
    }
    writer.Publish();

    // A producer that rewrites a record once it is being taken, header and bytes: what was
    // handed over is the copy, in the landing's room where it had some, never the ring's bytes.
    struct Rewritten : FrameSink {
        Ring* Target = nullptr;
        const EveryOtherRoom* Landing = nullptr;
        std::vector<Frame> Frames;
        int Landed = 0;
        void TakeFrame(ByteView datagram, std::size_t wire, std::int64_t stamp) override {
            // The read index loaded during TakeFrame is taken as the offset of the record now
            // being handed over. That whole record is overwritten with 0xEE.
            const std::uint64_t at = Target->Control->Read.load();
            std::memset(Target->Records() + at, 0xEE, FrameRecordBytes(datagram.size()));
            if (Landing->Last != nullptr) {
                // A frame that was given room must arrive at exactly that room's address.
                EXPECT_EQ(datagram.data(), Landing->Last);
                ++Landed;
            }
            const auto* ring = static_cast<const std::uint8_t*>(Target->Area->Data());
            // No view, landed or not, may point into the shared area. Every frame must be a copy
            // taken before the overwrite.
            EXPECT_FALSE(datagram.data() >= ring && datagram.data() < ring + Target->Area->Size());
            Frames.push_back({Bytes(datagram.begin(), datagram.end()), wire, stamp});
        }
    } sink;
    sink.Target = &ring;
    sink.Landing = &landing;
    while (reader.Drain(sink, 1, NoStop).Frames > 0) {
    }
    EXPECT_FALSE(reader.Damaged()) << reader.Fault();
    EXPECT_TRUE(sink.Frames == sent);
    // 20 of 40 frames landed: one request per frame, with every other request refused.
    EXPECT_EQ(sink.Landed, 20);
}

TEST(FrameRing, AFullRingWaitsForRoomAndEachSideWakesTheOtherOncePerBatch) {
    Ring ring(1024);
    FrameRingWriter writer = ring.Writer();
    FrameRingReader reader = ring.Reader();
    const Bytes datagram(100, 0x51);
    const ByteView view(datagram.data(), datagram.size());

    // The consumer waits on an empty ring; one publish of many frames wakes it once.
    EXPECT_TRUE(reader.MustWaitForFrames());
    int appended = 0;
    // Each frame's stamp is its append count. Appends go on until the writer reports anything but
    // Yes.
    while (writer.Append(view, 100, appended) == FrameRingWriter::Appended::Yes)
        ++appended;
    // 1024 / 128 = 8, so each 100-byte datagram takes 128 bytes of the ring.
    EXPECT_EQ(appended, 1024 / 128);
    EXPECT_FALSE(Signalled(ring.FramesCame)) << "nothing is visible before the publish";
    writer.Publish();
    EXPECT_TRUE(Signalled(ring.FramesCame));
    writer.Publish();
    EXPECT_FALSE(Signalled(ring.FramesCame)) << "a consumer that is not waiting is not woken";

    // Full: the producer waits, and the consumer's batch wakes it.
    EXPECT_EQ(writer.Append(view, 100, 99), FrameRingWriter::Appended::Full);
    // With the ring full, the producer is told it must wait for room for another 100 bytes.
    EXPECT_TRUE(writer.MustWaitForRoom(datagram.size()));
    Collect sink;
    // Three drained records free 384 bytes, and the batch signals RoomCame once.
    EXPECT_EQ(reader.Drain(sink, 3, NoStop).Frames, 3);
    EXPECT_TRUE(Signalled(ring.RoomCame));
    // One more 128-byte record now fits.
    EXPECT_EQ(writer.Append(view, 100, 99), FrameRingWriter::Appended::Yes);
    EXPECT_FALSE(reader.MustWaitForFrames()) << "frames are there";

    // A stop ends a batch between two frames.
    std::atomic<bool> stop{true};
    // The flag is set before the drain starts, so not even the first frame is taken.
    EXPECT_EQ(reader.Drain(sink, 100, stop).Frames, 0);
}

TEST(FrameRing, ADatagramLongerThanARecordCarriesIsCutButKeepsItsLengthOnTheLink) {
    Ring ring(1 << 20);
    FrameRingWriter writer = ring.Writer();
    FrameRingReader reader = ring.Reader();
    // 70000 bytes is more than one record carries. The reader gets FrameRingMaxCaptured bytes,
    // while the wire length stays 70000.
    const Bytes longest(70000, 0x7E);
    ASSERT_EQ(writer.Append(ByteView(longest.data(), longest.size()), 70000, 5),
              FrameRingWriter::Appended::Yes);
    writer.Publish();
    Collect sink;
    ASSERT_EQ(reader.Drain(sink, 10, NoStop).Frames, 1);
    EXPECT_EQ(sink.Frames[0].Datagram.size(), FrameRingMaxCaptured);
    EXPECT_EQ(sink.Frames[0].Wire, 70000u);
}

// What a producer that writes nonsense may have put into the ring after two good frames.
struct Damage {
    const char* Name;
    std::function<void(Ring&, std::uint64_t written)> Apply;
    const char* FaultHas;
};

// memcpy reads and writes the header at any record offset without relying on the alignment of the
// shared bytes.
FrameRecordHeader HeaderAt(const Ring& ring, std::size_t offset) {
    FrameRecordHeader header;
    std::memcpy(&header, ring.Records() + offset, sizeof header);
    return header;
}

void PutHeader(Ring& ring, std::size_t offset, const FrameRecordHeader& header) {
    std::memcpy(ring.Records() + offset, &header, sizeof header);
}

TEST(FrameRing, NonsenseFromTheProducerStopsTheReaderAtTheFirstBadRecordAndForEver) {
    // Only two small frames are written, so written stays below Size and serves directly as the
    // offset of the next record.
    constexpr std::size_t Size = 4096;
    const Damage cases[] = {
        {"write index beyond what the ring holds",
         [](Ring& ring, std::uint64_t written) { ring.Control->Write = written + Size + 8; },
         "write index"},
        {"write index behind the read index",
         [](Ring& ring, std::uint64_t) { ring.Control->Write = 1; }, "write index"},
        {"a length beyond the area",
         [](Ring& ring, std::uint64_t written) {
             // A header claims 100000 bytes, more than the 4096-byte area, while only 64 bytes are
             // published.
             PutHeader(ring, written, {FrameRecordBytes(100000), 100000, 100000, 0, 0});
             ring.Control->Write = written + 64;
         },
         "claims 100000 bytes"},
        {"a record longer than what was published",
         [](Ring& ring, std::uint64_t written) {
             // A header claims a 1000-byte record, but only 64 bytes past it are published.
             PutHeader(ring, written, {FrameRecordBytes(1000), 1000, 1000, 0, 0});
             ring.Control->Write = written + 64;
         },
         "claims 1000 bytes"},
        {"a record that does not match its own length",
         [](Ring& ring, std::uint64_t written) {
             // A 16-byte record cannot hold its header and 8 datagram bytes.
             PutHeader(ring, written, {16, 8, 8, 0, 0});
             ring.Control->Write = written + 32;
         },
         "claims 8 bytes in 16"},
        {"a wrap record in the middle of the ring",
         [](Ring& ring, std::uint64_t written) {
             // A wrap record placed where the ring does not end.
             PutHeader(ring, written, {64, 0, 0, WrapRecord, 0});
             ring.Control->Write = written + 64;
         },
         "wrap record"},
        {"unknown flags",
         [](Ring& ring, std::uint64_t written) {
             // The first good header is copied and given flags 6, so the flags are the only thing
             // wrong with it.
             FrameRecordHeader header = HeaderAt(ring, 0);
             header.Flags = 6;
             PutHeader(ring, written, header);
             ring.Control->Write = written + header.RecordBytes;
         },
         "flags 6"},
        {"half a header",
         [](Ring& ring, std::uint64_t written) { ring.Control->Write = written + 16; },
         "inside its header"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.Name);
        Ring ring(Size);
        FrameRingWriter writer = ring.Writer();
        FrameRingReader reader = ring.Reader();
        for (int n = 1; n <= 2; ++n) {
            const Frame frame = Numbered(n);
            writer.Append(ByteView(frame.Datagram.data(), frame.Datagram.size()), frame.Wire,
                          frame.Stamp);
        }
        writer.Publish();
        Collect sink;
        // One good frame is taken first, so the damage is met after the reader has already moved.
        ASSERT_EQ(reader.Drain(sink, 1, NoStop).Frames, 1);
        c.Apply(ring, writer.Written());
        FrameRingReader::Taken taken = reader.Drain(sink, 100, NoStop);
        EXPECT_TRUE(taken.Damaged);
        EXPECT_NE(reader.Fault().find(c.FaultHas), std::string::npos) << reader.Fault();
        // At most the second good frame can come through before the reader stops.
        EXPECT_LE(sink.Frames.size(), 2u);
        // Nothing more is taken, whatever comes after.
        ring.Control->Write = writer.Written();
        taken = reader.Drain(sink, 100, NoStop);
        EXPECT_TRUE(taken.Damaged);
        EXPECT_EQ(taken.Frames, 0);
        EXPECT_FALSE(reader.MustWaitForFrames());
    }
}

TEST(FrameRing, AConsumerReadIndexOutOfRangeBreaksTheWriterWithoutAWrite) {
    // 5000 lies beyond the 1024-byte ring, and the all-ones value is the largest index there is.
    for (const std::uint64_t read : {std::uint64_t{5000}, ~std::uint64_t{0}}) {
        Ring ring(1024);
        FrameRingWriter writer = ring.Writer();
        const Bytes datagram(100, 1);
        // The ring is filled first, so the next append has to look at the read index to find room.
        while (writer.Append(ByteView(datagram.data(), 100), 100, 0) ==
               FrameRingWriter::Appended::Yes) {
        }
        // The records are saved so the test can show the refused append wrote nothing.
        std::vector<std::uint8_t> before(ring.Records(), ring.Records() + 1024);
        ring.Control->Read = read;
        EXPECT_EQ(writer.Append(ByteView(datagram.data(), 100), 100, 0),
                  FrameRingWriter::Appended::Broken);
        EXPECT_NE(writer.Fault().find("read index"), std::string::npos) << writer.Fault();
        // A broken writer does not ask to wait for room that will never come.
        EXPECT_FALSE(writer.MustWaitForRoom(100));
        EXPECT_EQ(std::vector<std::uint8_t>(ring.Records(), ring.Records() + 1024), before);
    }
}

TEST(FrameRing, AProducerKilledMidFrameLeavesWhatItPublishedAndNothingElse) {
    Ring ring(1 << 16);
    // The child writes into the same shared area the parent later reads. Only the parent's reader
    // sees what the child left behind.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FrameRingWriter writer = ring.Writer();
        for (int n = 0; n < 50; ++n) {
            const Frame frame = Numbered(n);
            writer.Append(ByteView(frame.Datagram.data(), frame.Datagram.size()), frame.Wire,
                          frame.Stamp);
        }
        writer.Publish();
        // The header of the next record and half its bytes, never published.
        const FrameRecordHeader header{FrameRecordBytes(200), 200, 200, 0, 7};
        std::memcpy(ring.Records() + writer.Written(), &header, sizeof header);
        std::memset(ring.Records() + writer.Written() + sizeof header, 0xEE, 100);
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The status confirms the child was killed by a signal and did not exit normally.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The reader is made only after the child has died, so it sees exactly what was left in the
    // area.
    FrameRingReader reader = ring.Reader();
    Collect sink;
    const FrameRingReader::Taken taken = reader.Drain(sink, 1000, NoStop);
    EXPECT_FALSE(taken.Damaged) << reader.Fault();
    ASSERT_EQ(sink.Frames.size(), 50u);
    for (int n = 0; n < 50; ++n)
        EXPECT_TRUE(sink.Frames[static_cast<std::size_t>(n)] == Numbered(n)) << n;
    // The unpublished half record is not visible, so the reader waits for frames.
    EXPECT_TRUE(reader.MustWaitForFrames());
}

TEST(SharedArea, OnlyAnAreaSealedAgainstResizingAndFurtherSealsOfTheRightSizeIsTaken) {
    constexpr std::size_t Bytes = 1 << 16;
    struct Case {
        const char* Name;
        std::function<int()> Make;
        bool Taken;
    };
    // The lambda makes a sealable memory file of the given size and adds the given seals when they
    // are not zero.
    const auto memfd = [](std::size_t size, int seals) {
        const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        if (seals != 0)
            EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
        return fd;
    };
    // Shrink, grow and further sealing are each sealed; every case below lacks one of them or has
    // the wrong size.
    const int all = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    const Case cases[] = {
        {"sealed, right size", [&] { return memfd(Bytes, all); }, true},
        {"not sealed", [&] { return memfd(Bytes, 0); }, false},
        {"may still shrink", [&] { return memfd(Bytes, F_SEAL_GROW | F_SEAL_SEAL); }, false},
        {"may still grow", [&] { return memfd(Bytes, F_SEAL_SHRINK | F_SEAL_SEAL); }, false},
        {"may be sealed further", [&] { return memfd(Bytes, F_SEAL_SHRINK | F_SEAL_GROW); }, false},
        {"too small", [&] { return memfd(Bytes / 2, all); }, false},
        {"too large", [&] { return memfd(Bytes * 2, all); }, false},
        {"not a memory file", [] { return open("/dev/null", O_RDWR | O_CLOEXEC); }, false},
        {"no descriptor at all", [] { return 1000; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string error;
        const std::unique_ptr<SharedArea> area = SharedArea::Adopt(c.Make(), Bytes, error);
        EXPECT_EQ(area != nullptr, c.Taken) << error;
        // The error text is empty exactly when the area is taken, so each refusal must give a
        // reason.
        EXPECT_EQ(error.empty(), c.Taken) << error;
    }
    // What the window creates passes the helper's check.
    std::string error;
    const std::unique_ptr<SharedArea> made = SharedArea::Create(Bytes, error);
    ASSERT_TRUE(made) << error;
    int code = 0;
    // CheckSealedArea must accept the area that Create made, with the same size.
    EXPECT_TRUE(CheckSealedArea(made->Fd(), Bytes, error, code)) << error;
    // Growing the area fails because Create sealed it against growing.
    EXPECT_NE(ftruncate(made->Fd(), Bytes * 2), 0) << "sealed against growing";
}

}  // namespace
}  // namespace quillon
