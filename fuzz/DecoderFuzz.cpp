// Feeds arbitrary bytes through the decoder and both filters, with filter settings taken from the
// tail of the input, and checks that nothing reads beyond the datagram.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/files/PacketRecords.h"
#include "core/filters/PacketFilterRules.h"
#include "core/settings/FilterSettings.h"
#include "core/view/ViewFilter.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

// Consumes the rest of the input's choices. The ports and address text are often the datagram's
// own, so the filters also take their matching paths and not only their misses.
FilterSettings SettingsFrom(FuzzedDataProvider& input, const std::string& sourceText,
                            const std::string& destText, PortPair ports) {
    FilterSettings settings;
    settings.Tcp = input.ConsumeBool();
    settings.Udp = input.ConsumeBool();
    settings.Icmp = input.ConsumeBool();
    // Codes outside the named ones too: a settings value is data like any other.
    settings.Direction = static_cast<FilterDirection>(input.ConsumeIntegralInRange<int>(-1, 5));
    settings.PortMode = static_cast<PortFilterMode>(input.ConsumeIntegralInRange<int>(0, 1));
    settings.AddressMode = static_cast<AddressFilterMode>(input.ConsumeIntegralInRange<int>(0, 2));
    // Choices 2 and 3 both take any 32-bit value, so half of the slots are arbitrary.
    for (auto& slot : settings.Ports) {
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                slot = ports.SourcePort;
                break;
            case 1:
                slot = ports.DestPort;
                break;
            default:
                slot = input.ConsumeIntegral<std::int32_t>();
        }
    }
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            settings.IpText = sourceText;
            break;
        case 1:
            settings.IpText = destText;
            break;
        default:
            // At most 20 characters, and fewer when the input runs out.
            settings.IpText = input.ConsumeRandomLengthString(20);
    }
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The datagram is the front of the input; its size, the host and the settings come from the
    // end. ConsumeBytes gives a vector of the exact size, so the sanitizer catches any read past
    // it.
    const std::size_t datagramSize = input.ConsumeIntegralInRange<std::size_t>(0, 70000);
    // These octets are the IPv4 host address the decoder compares with, to set the packet's
    // direction.
    Ipv4Octets host{};
    for (auto& octet : host)
        octet = input.ConsumeIntegral<std::uint8_t>();
    // When fewer bytes remain than datagramSize, the vector is shorter: 70000 asked with 100 left
    // gives 100.
    const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(datagramSize);
    const ByteView received(bytes.data(), bytes.size());

    const IpHeader header = DecodeIpHeader(received, host);
    // The decoded length never exceeds what was received, and any non-empty input decodes to a
    // length above 0.
    Require(header.Length <= received.size());
    Require(received.empty() || header.Length > 0);
    const ByteView datagram = DatagramBytes(received, header);
    const PortPair ports = DecodePorts(datagram, header.HeaderLength);
    const ByteView dataRecord = DataRecord(datagram, header.Protocol);
    // An empty data record may point anywhere, so only a non-empty one is held to lie inside the
    // datagram.
    Require(dataRecord.empty() ||
            (dataRecord.begin() >= datagram.begin() && dataRecord.end() <= datagram.end()));
    (void)DataStartOffset(datagram, header.Protocol);
    (void)ProtocolName(header.Protocol);

    const AddressString sourceText = AddressText(header.Source);
    const AddressString destText = AddressText(header.Destination);
    Require(sourceText.size() >= 7 && sourceText.size() <= 15);

    const FilterSettings settings = SettingsFrom(input, sourceText.str(), destText.str(), ports);
    // Decoded a second time with the combined decoder and an empty IPv6 host set, for the capture
    // filter.
    const IpDatagram decoded = DecodeIpDatagram(received, host, Ipv6AddressSet());
    (void)PassesCaptureFilter(decoded, sourceText.view(), destText.view(), settings);

    TPacketRecord record;
    // The time is any value the provider yields, while the other fields follow the decoder's
    // output.
    record.Time = input.ConsumeFloatingPoint<double>();
    record.Protocol = header.Protocol;
    record.Direction = static_cast<std::int32_t>(header.Direction);
    record.Length = static_cast<std::int32_t>(header.Length);
    record.SourceIp = sourceText;
    record.DestIp = destText;
    // ICMP has no ports, so -1 is stored and reaches the view filter and the port cells as it is.
    record.SourcePort = header.Protocol == ProtocolIcmp ? -1 : ports.SourcePort;
    record.DestPort = header.Protocol == ProtocolIcmp ? -1 : ports.DestPort;
    (void)PassesViewFilter(record, settings);
    (void)IsListed(record, settings);
    // The Local flag comes from the input, so both the direction branch and the address branch of
    // RowMarks run.
    const InOutMarks marks = RowMarks(record, input.ConsumeBool(), settings.IpText);
    const std::int32_t number = input.ConsumeIntegral<std::int32_t>();
    // Every column from 0 to 9 is turned into text. No head is passed, so the address cells of a
    // record taken as IPv6 come back empty.
    for (int column = 0; column < PacketColumnCount; ++column) {
        (void)PacketColumnText(static_cast<PacketColumn>(column), record, number, marks);
    }
    return 0;
}
