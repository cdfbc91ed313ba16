/*
 * Tests the set of the host's own IPv6 addresses. Ipv6AddressesOf parses the IPv6 addresses of the
 * up interfaces into an Ipv6AddressSet, leaving out loopback, bad text and repeats.
 * HostIpv6Addresses reads once on construction and on each Refresh, keeping the last good set.
 * Current returns that set through a shared pointer, which later refreshes do not alter. The
 * reader is a lambda given to the constructor, so tests can count its calls and make it throw.
 */
#include "core/adapters/HostIpv6Addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace quillon {
namespace {

// Text to 16 bytes through inet_pton. Text that does not parse fails the test and yields all-zero
// bytes.
Ipv6Bytes Bytes6(const char* text) {
    Ipv6Bytes bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

// One name serves as adapter name and description. Each IPv6 text gets a /64 mask text, and an
// optional IPv4 address is added as in the other adapter tests.
InterfaceInfo Interface(const char* name, bool up, std::vector<std::string> ipv6,
                        const char* ipv4 = nullptr) {
    InterfaceInfo info;
    info.AdapterName = info.Description = name;
    info.Up = up;
    for (std::string& address : ipv6) {
        info.Ipv6Addresses.push_back({std::move(address), "ffff:ffff:ffff:ffff::"});
    }
    if (ipv4 != nullptr) {
        info.CurrentIp = InterfaceAddressEntry{ipv4, "255.255.255.0"};
        info.IpAddresses.push_back(*info.CurrentIp);
    }
    return info;
}

// size() is 4, though eth0 and wg0 give five valid texts: the link-local address on both counts
// once, and "not an address" is dropped. An interface with IPv4 only adds nothing, so the set is
// empty.
TEST(Ipv6AddressesOf, EveryIpv6AddressOfTheInterfacesThatAreUpButLoopback) {
    const Ipv6AddressSet set = Ipv6AddressesOf({
        Interface("lo", true, {"::1"}, "127.0.0.1"),
        Interface("eth0", true,
                  {"2001:db8::10", "2001:db8::5a3c:1e2f:9b7d:4c01", "fe80::20c:29ff:feab:1ff"},
                  "198.18.0.10"),
        Interface("eth1", false, {"2001:db8:1::1"}),
        Interface("wg0", true, {"2001:db8:2::1", "fe80::20c:29ff:feab:1ff", "not an address"}),
    });
    const std::vector<Ipv6Bytes> expected = {
        Bytes6("2001:db8::10"), Bytes6("2001:db8::5a3c:1e2f:9b7d:4c01"), Bytes6("2001:db8:2::1"),
        Bytes6("fe80::20c:29ff:feab:1ff")};
    EXPECT_EQ(set.size(), expected.size());
    for (const Ipv6Bytes& address : expected) {
        EXPECT_TRUE(set.Contains(address));
    }
    EXPECT_FALSE(set.Contains(Bytes6("2001:db8:1::1"))) << "its interface is down";
    EXPECT_FALSE(set.Contains(Bytes6("::1"))) << "loopback traffic is Through, as for IPv4";
    EXPECT_FALSE(set.Contains(Bytes6("2001:db8::11")));
    EXPECT_TRUE(Ipv6AddressesOf({Interface("eth0", true, {}, "198.18.0.1")}).empty());
}

// Without the kernel's change messages each refresh reads anew (a reader that counts its calls
// stands in for the system); a failed read keeps the last set.
TEST(HostIpv6Addresses, WithoutTheWatchEachRefreshReadsAnewAndAFailureKeepsTheLastSet) {
    std::vector<InterfaceInfo> system = {Interface("eth0", true, {"2001:db8::1"})};
    bool failing = false;
    int reads = 0;
    // The false argument runs without the watch. The constructor reads at once (reads 1), and
    // every Refresh calls the reader again.
    HostIpv6Addresses host(
        [&] {
            ++reads;
            if (failing) {
                throw std::system_error(ENOMEM, std::system_category(), "getifaddrs");
            }
            return system;
        },
        false);
    ASSERT_EQ(reads, 1);
    ASSERT_FALSE(host.Watching());
    const auto first = host.Current();
    EXPECT_TRUE(first->Contains(Bytes6("2001:db8::1")));

    system.push_back(Interface("eth1", true, {"2001:db8::2"}));
    // Refresh returns true only when the new set differs from the current one.
    EXPECT_TRUE(host.Refresh());
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(host.Current()->Contains(Bytes6("2001:db8::2")));
    EXPECT_FALSE(first->Contains(Bytes6("2001:db8::2"))) << "a set handed out never changes";
    // A throwing reader makes Refresh return false and leaves the previous set in place.
    failing = true;
    EXPECT_FALSE(host.Refresh());
    EXPECT_TRUE(host.Current()->Contains(Bytes6("2001:db8::2")));
    failing = false;
    EXPECT_FALSE(host.Refresh()) << "the same set again is no change";
    // Construction plus three refreshes, the failing one included, make four reads.
    EXPECT_EQ(reads, 4);
}

// The constructor does not pass on the first read's exception. Current starts empty, and the next
// Refresh reads again and reports a change.
TEST(HostIpv6Addresses, AFailedFirstReadIsTriedAgain) {
    int reads = 0;
    HostIpv6Addresses host(
        [&]() -> std::vector<InterfaceInfo> {
            if (++reads == 1) {
                throw std::system_error(EMFILE, std::system_category(), "getifaddrs");
            }
            return {Interface("eth0", true, {"2001:db8::1"})};
        },
        false);
    EXPECT_TRUE(host.Current()->empty());
    EXPECT_TRUE(host.Refresh());
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(host.Current()->Contains(Bytes6("2001:db8::1")));
}

}  // namespace
}  // namespace quillon
