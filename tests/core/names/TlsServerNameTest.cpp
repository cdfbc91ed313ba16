/*
 * Tests TlsServerName on ClientHellos built by the fixtures. It checks which hellos yield a host
 * name in HostNameText's form, that a length field overrunning its container gives nothing, and
 * that a hello cut at any size gives either the whole name or nothing. Read copies each payload to
 * its exact size, so an address sanitizer can catch any read past the end.
 */
#include "core/names/TlsServerName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/names/TlsFixtures.h"

namespace quillon {
namespace {

using test::Bytes;
using test::ClientHello;
using test::Extension;
using test::ServerNames;
using test::SniExtension;

// Extensions of other types placed around server_name, so the parser must skip them by their
// lengths.
const Bytes Groups = Extension(10, {0, 4, 0, 0x1d, 0, 0x17});
const Bytes Alpn = Extension(16, {0, 3, 2, 'h', '2'});

std::optional<std::string> Read(const Bytes& payload) {
    // A copy of exactly the payload's size, so the sanitizer sees any read beyond it.
    const Bytes copy(payload);
    return TlsServerName({copy.data(), copy.size()});
}

// Names are folded to lower case and lose a final dot, and entries of other types are skipped.
// Address literals, zero bytes, records other than handshake (23), ServerHello (2), SSL 2 hellos
// and empty input give nothing.
TEST(TlsServerName, ReadsTheHostNameOfAClientHello) {
    const struct {
        const char* Case;
        Bytes Payload;
        std::optional<std::string> Expected;
    } cases[] = {
        {"among other extensions", ClientHello({Groups, SniExtension("tls.example"), Alpn}),
         "tls.example"},
        {"in upper case with a final dot", ClientHello({SniExtension("TLS.Example.")}),
         "tls.example"},
        {"after an entry of another type",
         ClientHello({ServerNames({{7, "other"}, {0, "tls.example"}})}), "tls.example"},
        {"no server_name extension", ClientHello({Groups, Alpn}), std::nullopt},
        {"no extensions at all", ClientHello({}), std::nullopt},
        {"an address literal", ClientHello({SniExtension("198.18.0.1")}), std::nullopt},
        {"a name with a zero byte", ClientHello({SniExtension(std::string("tls\0.example", 12))}),
         std::nullopt},
        {"application data, not a handshake", ClientHello({SniExtension("tls.example")}, 23),
         std::nullopt},
        {"a ServerHello", ClientHello({SniExtension("tls.example")}, 22, 2), std::nullopt},
        {"an SSL 2 hello", {0x80, 0x2e, 0x01, 0x03, 0x01}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.Payload), c.Expected) << c.Case;
}

TEST(TlsServerName, LengthsThatOverrunWhatHoldsThemGiveNothing) {
    const Bytes hello = ClientHello({Groups, SniExtension("tls.example"), Alpn});
    // Offset of the first match of text in the hello.
    const auto at = [&](const std::string& text) {
        return static_cast<std::size_t>(
            std::search(hello.begin(), hello.end(), text.begin(), text.end()) - hello.begin());
    };
    const std::size_t name = at("tls.example");
    // 5 record header + 4 handshake header + 2 version + 32 random = 43, the session id's length
    // byte.
    const std::size_t sessionId = 5 + 4 + 2 + 32;
    // Before the name come the extension length, list length, entry type and name length. Thus
    // name-1, name-4 and name-6 hold the low bytes of the name, list and extension lengths.
    // Setting one to 0xFF makes it claim more than its container holds.
    const struct {
        const char* Case;
        std::size_t Offset;  // the low byte of a length field, set to 0xFF
    } cases[] = {
        {"the session id", sessionId},
        {"the server name", name - 1},
        {"the server name list", name - 4},
        {"the server_name extension", name - 6},
    };
    for (const auto& c : cases) {
        Bytes broken = hello;
        broken[c.Offset] = 0xFF;
        EXPECT_EQ(Read(broken), std::nullopt) << c.Case;
    }
}

TEST(TlsServerName, ACutHelloGivesTheWholeNameOrNothing) {
    const Bytes hello = ClientHello({Groups, SniExtension("tls.example"), Alpn});
    const std::string name = "tls.example";
    // With a single entry, the server_name extension ends exactly where the name ends.
    const std::size_t nameEnd =
        static_cast<std::size_t>(std::search(hello.begin(), hello.end(), name.begin(), name.end()) -
                                 hello.begin() + name.size());
    // Every prefix from empty to the whole hello is tried. A cut before the name ends must give
    // nothing; any cut after it gives the name, even with the outer lengths unmet.
    for (std::size_t size = 0; size <= hello.size(); ++size) {
        const Bytes cut(hello.begin(), hello.begin() + static_cast<long>(size));
        // From the end of the server_name extension on, the hello need not have arrived whole.
        EXPECT_EQ(Read(cut), size >= nameEnd ? std::optional<std::string>(name) : std::nullopt)
            << size;
    }
}

}  // namespace
}  // namespace quillon
