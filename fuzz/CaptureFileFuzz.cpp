// Arbitrary bytes as a capture file (pcap or pcapng) through the reader the worker uses, each
// datagram decoded and recorded into a small store: no read beyond what the file holds, and a
// file that cannot be read is refused or ends with a reason.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/capture/CaptureFileSource.h"
#include "core/datagram/IpHeader.h"
#include "core/store/PacketStore.h"
#include "core/util/AddressString.h"
#include "fuzz/FuzzStore.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

void Take(void*, ByteView datagram, std::int64_t timestampUs) {
    if (datagram.empty())
        return;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // fmemopen refuses a buffer of size 0; an empty file is one byte short of anything.
    std::vector<std::uint8_t> bytes(data, data + size);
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
    int taken = 0;
    while ((taken = source->Dispatch(64, &Take, nullptr)) > 0) {
    }
    Require(taken == PacketSource::DispatchEnded);
    return 0;
}
