// Arbitrary datagrams through the record rules, the ASCII dump block and a small packet store:
// every byte written or copied must come from the bytes that arrived.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "core/files/AsciiDump.h"
#include "core/files/PacketRecords.h"
#include "core/store/PacketStore.h"
#include "fuzz/FuzzStore.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

// Hex lines the dump should hold for `size` bytes, each "XX " per byte plus CR LF per line.
std::size_t HexTextSize(std::size_t size) {
    // Each byte takes 3 characters and each started line of 16 bytes ends in CR LF. For example,
    // 20 bytes give 60 + (35 / 16 = 2 lines) * 2 = 64, and 0 bytes give 0.
    return size * 3 + (size + 15) / 16 * 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t datagramSize = input.ConsumeIntegralInRange<std::size_t>(0, 70000);
    const std::uint32_t number = input.ConsumeIntegral<std::uint32_t>();
    const double time = input.ConsumeFloatingPoint<double>();
    const bool host = input.ConsumeBool();
    // ConsumeBytes returns fewer bytes than asked when the input runs out, so `bytes` may be
    // shorter than datagramSize.
    const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(datagramSize);
    const ByteView received(bytes.data(), bytes.size());

    // With `host` set, the host address is taken from bytes 12 to 15, where an IPv4 header holds
    // its source address. Decoding then sees the datagram as coming from the host; otherwise the
    // host is 127.0.0.1.
    const Ipv4Octets hostAddress =
        host ? Ipv4Octets{received.U8(12), received.U8(13), received.U8(14), received.U8(15)}
             : Ipv4Octets{127, 0, 0, 1};
    const IpHeader header = DecodeIpHeader(received, hostAddress);
    const ByteView datagram = DatagramBytes(received, header);
    const PortPair ports = DecodePorts(datagram, header.HeaderLength);
    const AddressString sourceText = AddressText(header.Source);
    const AddressString destText = AddressText(header.Destination);

    // The data record must be a tail of the datagram: either empty, or ending exactly where the
    // datagram ends.
    const ByteView dataRecord = DataRecord(datagram, header.Protocol);
    Require(dataRecord.size() <= datagram.size());
    Require(dataRecord.empty() || dataRecord.end() == datagram.end());

    const std::string numberText = std::to_string(number);
    DumpInputs dump;
    dump.Number = numberText;
    dump.Time = time;
    dump.IpVersion = header.Version;
    dump.Protocol = header.Protocol;
    dump.SourceIp = sourceText.view();
    dump.DestIp = destText.view();
    dump.SourcePort = ports.SourcePort;
    dump.DestPort = ports.DestPort;
    dump.Bytes = datagram;
    std::string block;
    AppendAsciiDumpBlock(block, dump);
    // Beyond the hex lines the block holds at least 80 more bytes. It must end in CR LF and
    // contain no NUL byte.
    Require(block.size() >= 80 + HexTextSize(datagram.size()));
    Require(block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0);
    Require(block.find('\0') == std::string::npos);

    // The store persists across inputs. Once it has asked to stop, it is reset before another
    // packet is recorded, so recording can go on.
    PacketStore& store = Store();
    if (store.StopRequested)
        Require(store.ResetCaptureStore(1));
    const std::int64_t sizeBefore = store.CaptureSize();
    Require(store.RecordMemoryPacket(received, header, ports, sourceText, destText, time));
    // The packet just recorded is the one numbered PacketCount(), so its record and bytes are read
    // by that number.
    const std::int32_t count = store.PacketCount();
    const TPacketRecord& record = store.Record(count);
    const std::vector<std::uint8_t> copy = store.ReadPacketBytes(count);
    // The stored copy has the record's length and matches the start of the datagram byte for byte.
    Require(copy.size() == static_cast<std::size_t>(record.Length));
    Require(copy.size() <= datagram.size());
    Require(std::equal(copy.begin(), copy.end(), datagram.begin()));
    // The capture grows by exactly the record's length, and the record ends where the used memory
    // ends, so the newest packet lies last.
    Require(store.CaptureSize() == sizeBefore + record.Length);
    Require(record.Offset + static_cast<std::int64_t>(record.Length) == store.CaptureMemoryUsed());
    // ICMP records carry -1 for both ports.
    Require(header.Protocol != ProtocolIcmp || (record.SourcePort == -1 && record.DestPort == -1));
    return 0;
}
