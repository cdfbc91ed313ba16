/*
 * Checks HttpHostName, which reads the Host header of an HTTP/1.x request at the start of a
 * payload and returns that host in lower case, without port or trailing dot. When the request does
 * not name a host it returns nothing. One helper views a string's bytes and one table pairs each
 * request with the result it must give.
 */
#include "core/names/HttpHost.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillon {
namespace {

std::optional<std::string> Read(const std::string& request) {
    // The bytes are viewed in place, with no terminator, for the length of the call.
    return HttpHostName({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
}

// The header name matches in any case, but a space before the colon refuses it. Tabs and spaces
// around the value are trimmed, and a folded continuation line is read. Only the Host header
// counts, and only before the blank line and once its line has ended. IP literals and non-numeric
// ports give nothing, as do proxy forms, a lower-case method, HTTP/2, responses, other protocols
// and empty input.
TEST(HttpHostName, ReadsTheHostOfARequest) {
    const struct {
        const char* Request;
        std::optional<std::string> Expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: web.example\r\n\r\n", "web.example"},
        {"GET /index.html HTTP/1.1\r\nUser-Agent: x\r\nHost: web.example:8080\r\n\r\n",
         "web.example"},
        {"POST /form HTTP/1.0\r\nhOsT: Web.Example.\r\n\r\nbody", "web.example"},
        {"GET / HTTP/1.1\r\nHost: \t web.example \t\r\nAccept: */*\r\n\r\n", "web.example"},
        {"GET / HTTP/1.1\r\nHost:\r\n  web.example\r\n\r\n", "web.example"},  // folded
        {"GET / HTTP/1.1\nHost: web.example\n\n", "web.example"},             // bare LF line ends
        {"OPTIONS * HTTP/1.1\r\nHost: web.example\r\n\r\n", "web.example"},
        {"GET / HTTP/1.1\r\nX-Forwarded-Host: other.example\r\nHost: web.example\r\n\r\n",
         "web.example"},
        // Cut before the header's line ended: the name may be cut too.
        {"GET / HTTP/1.1\r\nHost: web.exa", std::nullopt},
        {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.0\r\n\r\nHost: web.example\r\n", std::nullopt},  // in the body
        {"GET / HTTP/1.1\r\nHost : web.example\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: 198.18.0.1:8080\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: [2001:db8::1]:80\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: web.example:http\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: web example\r\n\r\n", std::nullopt},
        // Requests to a proxy: the address is the proxy's, not the named host's.
        {"GET http://web.example/ HTTP/1.1\r\nHost: web.example\r\n\r\n", std::nullopt},
        {"CONNECT web.example:443 HTTP/1.1\r\nHost: web.example:443\r\n\r\n", std::nullopt},
        // Not HTTP/1.x requests.
        {"get / HTTP/1.1\r\nHost: web.example\r\n\r\n", std::nullopt},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nHost: web.example\r\n\r\n", std::nullopt},
        {"SSH-2.0-OpenSSH_9.2\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.Request), c.Expected) << c.Request;
}

}  // namespace
}  // namespace quillon
