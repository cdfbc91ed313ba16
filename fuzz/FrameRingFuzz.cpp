// Arbitrary bytes as what the other side of a frame ring wrote: the producer's records and write
// index for the reader, the consumer's read index for the writer. Neither reads or writes outside
// the ring, every frame handed over lies inside what was published, a datagram landed in a room
// stays inside it, and a ring once found damaged stays so.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/sources/FrameRingReader.h"
#include "core/sources/FrameRingWriter.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

constexpr std::size_t RecordBytes = 2048;

struct CheckedSink : FrameSink {
    std::size_t Published = 0;
    void TakeFrame(ByteView datagram, std::size_t, std::int64_t) override {
        Require(datagram.size() <= FrameRingMaxCaptured && datagram.size() <= Published);
        // Every byte handed over can be read.
        volatile std::uint8_t sum = 0;
        for (const std::uint8_t byte : datagram)
            sum = static_cast<std::uint8_t>(sum + byte);
        (void)sum;
    }
};

// Room for every other datagram, each exactly as large as asked, so a write beyond it shows.
struct ExactRoom : FrameLanding {
    std::vector<std::vector<std::uint8_t>> Rooms;
    int Asked = 0;
    std::uint8_t* LandingRoom(std::size_t bytes) override {
        if (Asked++ % 2 == 1)
            return nullptr;
        Rooms.emplace_back(bytes);
        return Rooms.back().data();
    }
};

std::uint64_t Take64(const std::uint8_t*& data, std::size_t& size) {
    std::uint64_t value = 0;
    const std::size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> block(FrameRingBlockBytes(RecordBytes));
    auto* control = new (block.data()) FrameRingControl;
    const std::uint64_t write = Take64(data, size);
    const std::uint64_t read = Take64(data, size);
    std::memcpy(block.data() + FrameRingControlBytes, data,
                size < RecordBytes ? size : RecordBytes);

    // The reader, against the producer's records and index, twice (the second time after the
    // first has moved on, or found the ring damaged).
    control->Write = write % 4 == 0 ? write % (2 * RecordBytes) : write;
    FrameRingReader reader(block.data(), block.size(), nullptr);
    ExactRoom landing;
    if (read % 2 == 0)
        reader.LandIn(&landing);
    CheckedSink sink;
    sink.Published = RecordBytes;
    const std::atomic<bool> stop{false};
    const FrameRingReader::Taken first = reader.Drain(sink, 64, stop);
    const FrameRingReader::Taken second = reader.Drain(sink, 64, stop);
    Require(!first.Damaged || second.Damaged);
    Require(!reader.Damaged() || second.Frames == 0);

    // The writer, against the consumer's index: it writes only inside the ring.
    std::vector<std::uint8_t> guarded(block.size() + 64, 0xA5);
    auto* writerControl = new (guarded.data()) FrameRingControl;
    FrameRingWriter writer(guarded.data(), block.size(), nullptr);
    const std::vector<std::uint8_t> datagram(read % 700, 0x11);
    for (int i = 0; i < 32; ++i) {
        writerControl->Read = i % 2 == 0 ? read : read % (writer.Written() + 1);
        if (writer.Append(ByteView(datagram.data(), datagram.size()), datagram.size(), i) ==
            FrameRingWriter::Appended::Broken)
            break;
        writer.Publish();
    }
    for (std::size_t i = block.size(); i < guarded.size(); ++i)
        Require(guarded[i] == 0xA5);
    return 0;
}
