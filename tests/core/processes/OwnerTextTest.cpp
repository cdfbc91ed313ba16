// What the tables show for a conversation's owners, and which addresses count as this host's.
#include <gtest/gtest.h>

#include "core/processes/LocalAddresses.h"
#include "core/processes/Owner.h"
#include "tests/core/processes/FakeSockets.h"

namespace quillon {
namespace {

using test::Ip;

// The cases show how OwnersText builds a conversation's text. Two owners are joined by " ↔ ", with
// A first. A null end is dropped along with the separator, so both null give empty text. A user
// owner reads "uid N", with the name in parentheses only when it has one. A gone owner reads as an
// em dash.
TEST(OwnersText, ShowsEachLocalEnd) {
    const OwnerRef curl = ProcessOwner(812, 1, "curl", "curl http://x/");
    const OwnerRef nginx = ProcessOwner(301, 1, "nginx", "");
    const OwnerRef root = UserOwner(0, "root");
    const struct {
        ConversationOwners Owners;
        const char* Text;
    } cases[] = {
        {{curl, nginx}, "curl 812 \u2194 nginx 301"},
        {{nullptr, nginx}, "nginx 301"},
        {{curl, nullptr}, "curl 812"},
        {{root, nullptr}, "uid 0 (root)"},
        {{UserOwner(4242, ""), nullptr}, "uid 4242"},
        {{GoneOwner(), nullptr}, "\u2014"},
        {{curl, GoneOwner()}, "curl 812 \u2194 \u2014"},
        {{nullptr, nullptr}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OwnersText(c.Owners), c.Text);
    // The command line is kept on the owner even though the text shows only the name and pid.
    EXPECT_EQ(curl->CommandLine, "curl http://x/");
}

TEST(LocalAddresses, LoopbackAndTheListedAddressesAreLocal) {
    const LocalAddresses local({Ip("198.18.0.1"), Ip("2001:db8::1"), Ip("198.18.0.1")});
    EXPECT_EQ(local.Addresses().size(), 2u);
    const struct {
        const char* Address;
        bool Local;
    } cases[] = {
        {"198.18.0.1", true},    {"2001:db8::1", true}, {"127.0.0.1", true},
        {"127.100.200.3", true}, {"::1", true},         {"198.18.0.2", false},
        {"2001:db8::2", false},  {"::", false},         {"0.0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local.Contains(Ip(c.Address)), c.Local) << c.Address;
    // IPv4 198.18.0.1 and an IPv6 address with the same first bytes are different addresses.
    std::uint8_t bytes[16] = {198, 18, 0, 1};
    EXPECT_FALSE(local.Contains(IpAddress::V6(bytes)));
}

TEST(LocalAddresses, TheSystemsListHasLoopback) {
    // FromSystem reads the host's own interface addresses. Loopback must appear both through
    // Contains and as an entry of Addresses, so the check needs a machine with loopback up.
    const LocalAddresses system = LocalAddresses::FromSystem();
    EXPECT_TRUE(system.Contains(Ip("127.0.0.1")));
    EXPECT_TRUE(std::find(system.Addresses().begin(), system.Addresses().end(), Ip("127.0.0.1")) !=
                system.Addresses().end());
}

}  // namespace
}  // namespace quillon
