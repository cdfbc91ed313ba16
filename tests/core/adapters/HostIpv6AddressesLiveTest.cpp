// The host's IPv6 addresses in a network namespace of the test's own: the kernel's change
// messages bring a refresh exactly when addresses and links change, and an adapter with IPv6
// addresses only is listed, bound by name, and shown with its addresses in the Debug View text.

#include "core/adapters/HostIpv6Addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/adapters/AdapterListing.h"
#include "core/adapters/AdapterTable.h"
#include "tests/core/capture/LiveNet.h"

namespace quillon {
namespace {

using namespace live;

const std::string Namespace = "qv6core-addr";
const std::string EndA = "qv6addra";
const std::string EndB = "qv6addrb";

Ipv6Bytes Bytes6(const char* text) {
    Ipv6Bytes bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

class HostIpv6AddressesLive : public testing::Test {
  protected:
    void SetUp() override {
        if (!CanCapture()) {
            GTEST_SKIP() << NoRightsMessage;
        }
        Shell("ip netns del " + Namespace);
        ASSERT_TRUE(Shell("ip netns add " + Namespace)) << NoVethMessage;
        // Both ends stay in the namespace; only the first gets addresses, IPv6 only.
        ASSERT_TRUE(In("ip link add " + EndA + " type veth peer name " + EndB)) << NoVethMessage;
    }
    void TearDown() override { Shell("ip netns del " + Namespace); }

    static bool In(const std::string& command) {
        return Shell("ip netns exec " + Namespace + " " + command);
    }
};

TEST_F(HostIpv6AddressesLive, TheKernelsMessagesBringARefreshExactlyWhenSomethingChanged) {
    int reads = 0;
    std::unique_ptr<HostIpv6Addresses> host;
    const auto refresh = [&] {
        bool changed = false;
        InNamespace(Namespace, [&] { changed = host->Refresh(); });
        return changed;
    };
    InNamespace(Namespace, [&] {
        host = std::make_unique<HostIpv6Addresses>([&] {
            ++reads;
            return ListInterfaces();
        });
    });
    ASSERT_TRUE(host->Watching());
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(host->Current()->empty()) << "every link of a new namespace is down";

    EXPECT_FALSE(refresh());
    EXPECT_EQ(reads, 1) << "no change, no read";

    ASSERT_TRUE(In("ip link set lo up"));
    EXPECT_FALSE(refresh()) << "loopback is none of the host's addresses";
    EXPECT_TRUE(host->Current()->empty());

    ASSERT_TRUE(In("ip -6 addr add 2001:db8:ad::1/64 dev " + EndA + " nodad"));
    // The peer stays down: without a carrier the kernel adds no link-local address, whose
    // duplicate detection would send a message of its own later.
    ASSERT_TRUE(In("ip link set " + EndA + " up"));
    EXPECT_TRUE(refresh());
    const std::shared_ptr<const Ipv6AddressSet> up = host->Current();
    EXPECT_TRUE(up->Contains(Bytes6("2001:db8:ad::1")));

    // A temporary-like second address on the same link, then its removal.
    ASSERT_TRUE(In("ip -6 addr add 2001:db8:ad::5a3c/64 dev " + EndA + " nodad"));
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(host->Current()->Contains(Bytes6("2001:db8:ad::5a3c")));
    ASSERT_TRUE(In("ip -6 addr del 2001:db8:ad::5a3c/64 dev " + EndA));
    EXPECT_TRUE(refresh());
    EXPECT_FALSE(host->Current()->Contains(Bytes6("2001:db8:ad::5a3c")));

    // A link that goes down takes its addresses out of the set.
    ASSERT_TRUE(In("ip link set " + EndA + " down"));
    EXPECT_TRUE(refresh());
    EXPECT_FALSE(host->Current()->Contains(Bytes6("2001:db8:ad::1")));
    EXPECT_TRUE(up->Contains(Bytes6("2001:db8:ad::1"))) << "a set handed out never changes";

    const int before = reads;
    EXPECT_FALSE(refresh());
    EXPECT_EQ(reads, before);
    InNamespace(Namespace, [&] { host.reset(); });
}

TEST_F(HostIpv6AddressesLive, AnAdapterWithIpv6AddressesOnlyIsListedAndShown) {
    ASSERT_TRUE(In("ip -6 addr add 2001:db8:ad::1/64 dev " + EndA + " nodad"));
    ASSERT_TRUE(In("ip link set " + EndA + " up"));
    std::vector<InterfaceInfo> interfaces;
    InNamespace(Namespace, [&] { interfaces = ListInterfaces(); });

    const auto info = std::find_if(interfaces.begin(), interfaces.end(),
                                   [](const InterfaceInfo& i) { return i.AdapterName == EndA; });
    ASSERT_NE(info, interfaces.end());
    EXPECT_TRUE(info->IpAddresses.empty());
    // Its link-local address comes with the link; the order is the kernel's.
    const auto global =
        std::find_if(info->Ipv6Addresses.begin(), info->Ipv6Addresses.end(),
                     [](const InterfaceAddressEntry& e) { return e.Address == "2001:db8:ad::1"; });
    ASSERT_NE(global, info->Ipv6Addresses.end());
    EXPECT_EQ(global->Mask, "ffff:ffff:ffff:ffff::");

    const AdapterTable table = BuildAdapterTable(interfaces);
    const auto row = FindAdapterRow(table, EndA);
    ASSERT_TRUE(row.has_value());
    const AdapterEntry& entry = table.Entries[static_cast<std::size_t>(*row)];
    EXPECT_EQ(entry.IpText, "0.0.0.0");
    EXPECT_EQ(entry.Interface, EndA) << "captured by its name";

    std::vector<std::string> lines;
    AppendAdapterListingWithIpv6(interfaces, lines);
    const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("  IPv6 addresses: ", 0) == 0;
    });
    ASSERT_NE(at, lines.end());
    EXPECT_NE(at->find("Addr: 2001:db8:ad::1     Mask: ffff:ffff:ffff:ffff::\r"),
              std::string::npos);
    EXPECT_EQ(*(at - 1), "  IP addresses: Addr:      Mask: \r");
}

}  // namespace
}  // namespace quillon
