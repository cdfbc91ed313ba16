// Feeds arbitrary bytes to the HTTP Host reader, whole and behind a request line, and checks that
// nothing reads beyond them and that a host found is a kept host name.

#include <cstdint>
#include <vector>

#include "core/names/HostName.h"
#include "core/names/HttpHost.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

void Check(const std::vector<std::uint8_t>& payload) {
    const std::optional<std::string> host = HttpHostName({payload.data(), payload.size()});
    if (host) {
        const std::optional<std::string> again = HostNameText(*host);
        Require(again && *again == *host);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check({data, data + size});
    static const char requestLine[] = "GET / HTTP/1.1\r\n";
    std::vector<std::uint8_t> request(requestLine, requestLine + sizeof requestLine - 1);
    request.insert(request.end(), data, data + size);
    Check(request);
    return 0;
}
