// Feeds arbitrary bytes to the reader of socket-diagnostics replies as one received datagram and
// checks that it never reads beyond them and reports only sockets whose messages fit.

#include <cstdint>
#include <vector>

#include "core/processes/SockDiagMessages.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    // The sequence asked for comes from the front, so both matching and foreign answers occur.
    const std::uint32_t sequence =
        data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
    // A copy of the exact size, so the sanitizer catches any read past it.
    const std::vector<std::uint8_t> bytes(data + 4, data + size);
    std::vector<SocketEntry> out;
    const DiagReplyPart part = ReadDiagReply(ByteView(bytes.data(), bytes.size()), sequence, out);
    // Each socket takes a header and the fixed message: 16 + 72 bytes at least.
    Require(out.size() * 88 <= bytes.size());
    Require(part.Status != DiagReplyStatus::Failed || part.Error != 0);
    for (const SocketEntry& entry : out)
        Require(entry.Local.Address.Version == 4 || entry.Local.Address.Version == 6);
    return 0;
}
