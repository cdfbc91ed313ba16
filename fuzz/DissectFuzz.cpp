// Feeds arbitrary bytes to the packet dissector: as a whole datagram, or (by the first byte) as
// the payload of a UDP or TCP segment to the port in the next two bytes, so that the fuzzer
// reaches each application protocol from its seeds (fuzz/seeds/DissectFuzz/). Checks that every
// field lies inside the datagram; the sanitizers check that nothing is read beyond it.

#include <cstdint>
#include <vector>

#include "core/dissect/Dissect.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

void RequireInside(const std::vector<Field>& fields, std::size_t size) {
    for (const Field& field : fields) {
        Require(std::size_t{field.Offset} + field.Length <= size);
        RequireInside(field.Children, size);
    }
}

std::vector<std::uint8_t> Wrapped(bool tcp, std::uint16_t port, const std::uint8_t* data,
                                  std::size_t size) {
    const std::size_t header = tcp ? 20 : 8;
    std::vector<std::uint8_t> p = {
        0x45, 0, 0,   0,  0, 1, 0x40, 0,  64, tcp ? std::uint8_t{6} : std::uint8_t{17},
        0,    0, 198, 18, 0, 1, 198,  18, 0,  2};
    const std::size_t total = 20 + header + size;
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    std::vector<std::uint8_t> transport(header, 0);
    transport[0] = 0xC0;  // source port 49152 + the low byte of the size
    transport[1] = static_cast<std::uint8_t>(size);
    transport[2] = static_cast<std::uint8_t>(port >> 8);
    transport[3] = static_cast<std::uint8_t>(port);
    if (tcp) {
        transport[12] = 0x50;
        transport[13] = 0x18;
    } else {
        transport[4] = static_cast<std::uint8_t>((8 + size) >> 8);
        transport[5] = static_cast<std::uint8_t>(8 + size);
    }
    p.insert(p.end(), transport.begin(), transport.end());
    p.insert(p.end(), data, data + size);
    return p;
}

void Check(const std::vector<std::uint8_t>& datagram, DissectContext& context) {
    const Dissection d = Dissect(ByteView(datagram.data(), datagram.size()), &context);
    RequireInside(d.Layers, datagram.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DissectContext context;
    if (size >= 3 && (data[0] == 1 || data[0] == 2)) {
        const std::uint16_t port = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
        Check(Wrapped(data[0] == 2, port, data + 3, size - 3), context);
    } else if (size >= 1) {
        Check(std::vector<std::uint8_t>(data + 1, data + size), context);
    }
    return 0;
}
