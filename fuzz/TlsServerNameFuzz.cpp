// Feeds arbitrary bytes to the TLS server name reader, whole and as a ClientHello record around
// them, and checks that nothing reads beyond them and that a name found is a kept host name.

#include <cstdint>
#include <vector>

#include "core/names/HostName.h"
#include "core/names/TlsServerName.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

void Check(const std::vector<std::uint8_t>& payload) {
    const std::optional<std::string> name = TlsServerName({payload.data(), payload.size()});
    if (name) {
        const std::optional<std::string> again = HostNameText(*name);
        Require(again && *again == *name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check({data, data + size});
    // Most inputs fail at the record header; behind a valid one the fuzzer reaches the hello.
    std::vector<std::uint8_t> framed = {22, 3, 1, static_cast<std::uint8_t>(size >> 8),
                                        static_cast<std::uint8_t>(size)};
    framed.insert(framed.end(), data, data + size);
    Check(framed);
    return 0;
}
