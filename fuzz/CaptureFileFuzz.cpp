// Arbitrary bytes as a capture file (pcap or pcapng) through the reader the worker uses, each
// datagram decoded and recorded into a small store: no read beyond what the file holds, and a
// file that cannot be read is refused or ends with a reason.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "core/sources/CaptureFileSource.h"
#include "core/store/PacketStore.h"
#include "core/util/AddressString.h"
#include "fuzz/FuzzStore.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

struct StoreSink : FrameSink {
    void TakeFrame(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) override;
};

void StoreSink::TakeFrame(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) {
    if (datagram.empty())
        return;
    bool cut = false;
    datagram = KeptDatagram(datagram, wireBytes, cut);
    PacketStore& store = Store();
    if (store.StopRequested)
        Require(store.ResetCaptureStore(1));
    const IpHeader header = DecodeIpHeader(datagram, {198, 18, 0, 1});
    const PortPair ports = DecodePorts(datagram, header.HeaderLength);
    const AddressString sourceText = AddressText(header.Source);
    const AddressString destText = AddressText(header.Destination);
    Require(store.RecordMemoryPacket(datagram, header, ports, sourceText, destText, 45000.0,
                                     timestampUs));
    const std::int32_t count = store.PacketCount();
    Require(store.Record(count).TimestampUs == timestampUs);
    const std::vector<std::uint8_t> copy = store.ReadPacketBytes(count);
    Require(copy.size() <= datagram.size());
}

// libpcap is not instrumented, so the fuzzer cannot learn its magic numbers: the first byte
// chooses between the bytes as they are and a valid file header (pcap, either byte order, or a
// pcapng section with one interface) of one of the link types the reader strips, so the rest
// reaches the records, the link layers and the store.
std::vector<std::uint8_t> FileOf(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint16_t LinkTypes[] = {1, 0, 12, 101, 108, 113, 228, 276};
    if (size < 2 || data[0] % 4 == 0)
        return std::vector<std::uint8_t>(data + (size > 0 ? 1 : 0), data + size);
    const std::uint16_t link = LinkTypes[data[1] % 8];
    std::vector<std::uint8_t> file;
    auto put32 = [&file](std::uint32_t v, bool big) {
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i)));
    };
    auto put16 = [&file](std::uint16_t v, bool big) {
        file.push_back(static_cast<std::uint8_t>(big ? v >> 8 : v));
        file.push_back(static_cast<std::uint8_t>(big ? v : v >> 8));
    };
    if (data[0] % 4 != 3) {
        const bool big = data[0] % 4 == 2;
        put32(0xA1B2C3D4, big);
        put16(2, big);
        put16(4, big);
        put32(0, big);
        put32(0, big);
        put32(262144, big);
        put32(link, big);
    } else {
        put32(0x0A0D0D0A, false);  // section header block
        put32(28, false);
        put32(0x1A2B3C4D, false);
        put16(1, false);
        put16(0, false);
        put32(0xFFFFFFFF, false);
        put32(0xFFFFFFFF, false);
        put32(28, false);
        put32(1, false);  // interface description block
        put32(20, false);
        put16(link, false);
        put16(0, false);
        put32(262144, false);
        put32(20, false);
    }
    file.insert(file.end(), data + 2, data + size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes = FileOf(data, size);
    // fmemopen refuses a buffer of size 0.
    if (bytes.empty())
        return 0;
    FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    Require(stream != nullptr);
    std::string error;
    std::unique_ptr<CaptureFileSource> source = CaptureFileSource::Read(stream, error);
    if (!source) {
        Require(!error.empty());
        return 0;
    }
    StoreSink sink;
    PacketSource::Drained drained;
    while ((drained = source->Drain(sink, 64)).Frames > 0 && !drained.Ended) {
    }
    // A file never waits: a batch without frames is its end.
    Require(drained.Ended);
    return 0;
}
