/*
 * Tests how the adapter selected at first start is picked. DefaultRouteInterfaces reads
 * routing-table text in the /proc/net/route layout and returns the interfaces that have an up
 * default route, ordered by metric. FirstStartAdapterRow takes those names with the interface list
 * and returns a table row. A routed interface present in the table comes first, then the first up,
 * non-loopback interface with a non-zero IPv4 address, then a loopback, else nothing.
 */
#include "core/adapters/FirstStartAdapter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

// The header line only; with no route lines after it the result is empty.
constexpr char Titles[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A default route has destination and mask 00000000 and the up bit (1) in Flags; its gateway does
// not matter. Sorting by metric puts wg0 (50) before wlan0 (600). The second wlan0 route (700)
// does not add the name again. eth1's flags 0002 lack the up bit, and eth2's short line is
// skipped.
TEST(DefaultRouteInterfaces, UpDefaultRoutesByMetricWithOrWithoutAGateway) {
    const std::string text = std::string(Titles) +
                             // a route to a network, not a default route
                             "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                             // default routes: through a gateway, metric 600
                             "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                             // straight out of a tunnel (no gateway), metric 50
                             "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
                             // not up
                             "eth1\t00000000\t010200C0\t0002\t0\t0\t10\t00000000\t0\t0\t0\n"
                             // a second default route over wlan0, and a line cut short
                             "wlan0\t00000000\t0200A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
                             "eth2\t00000000\n";
    EXPECT_EQ(DefaultRouteInterfaces(text), (std::vector<std::string>{"wg0", "wlan0"}));
    EXPECT_TRUE(DefaultRouteInterfaces(Titles).empty());
    EXPECT_TRUE(DefaultRouteInterfaces("").empty());
}

// Up by default, not loopback. Only CurrentIp is set, not IpAddresses, so only CurrentIp can be
// what FirstStartAdapterRow reads.
InterfaceInfo Adapter(const std::string& name, const char* address, bool up = true,
                      bool loopback = false) {
    InterfaceInfo info;
    info.AdapterName = name;
    info.Description = name;
    info.Up = up;
    info.Loopback = loopback;
    if (address != nullptr)
        info.CurrentIp = InterfaceAddressEntry{address, "255.255.255.0"};
    return info;
}

// Route names are listed lowest metric first; Row is the expected table row, or nullopt when
// nothing may be selected.
struct FirstStartCase {
    const char* What;
    std::vector<InterfaceInfo> Interfaces;
    std::vector<std::string> Routes;
    std::optional<std::int32_t> Row;
};

TEST(FirstStartAdapterRow, DefaultRouteThenFirstUsableAdapterThenLoopback) {
    const InterfaceInfo lo = Adapter("lo", "127.0.0.1", true, true);
    const InterfaceInfo down = Adapter("eth0", "198.18.0.2", false);
    const InterfaceInfo bare = Adapter("eth1", nullptr);
    const InterfaceInfo zero = Adapter("eth2", "0.0.0.0");
    const InterfaceInfo usable = Adapter("eth3", "198.18.1.2");
    const InterfaceInfo routed = Adapter("wlan0", "198.18.2.2");
    const FirstStartCase cases[] = {
        {"the default route's adapter, though another comes first",
         {lo, usable, routed},
         {"wlan0"},
         2},
        {"the lowest metric's adapter first", {lo, usable, routed}, {"wlan0", "eth3"}, 2},
        {"a route over an interface not in the table is passed over",
         {lo, usable, routed},
         {"ppp0", "eth3"},
         1},
        {"without a default route: the first up, non-loopback adapter with an address",
         {lo, down, bare, zero, usable, routed},
         {},
         4},
        {"only loopback is left", {down, bare, zero, lo}, {}, 3},
        {"a loopback that is down still counts", {Adapter("lo", "127.0.0.1", false, true)}, {}, 0},
        {"nothing to offer", {down, bare}, {}, std::nullopt},
        {"no adapters at all", {}, {"eth0"}, std::nullopt},
    };
    for (const FirstStartCase& c : cases)
        EXPECT_EQ(FirstStartAdapterRow(c.Interfaces, c.Routes), c.Row) << c.What;
}

// 21 dummies without addresses fill rows 0 to 20, so eth0 would be row 21, past the table. Neither
// the route search nor the usable-adapter search reaches it.
TEST(FirstStartAdapterRow, OnlyTheTablesTwentyOneRowsCount) {
    std::vector<InterfaceInfo> interfaces;
    for (int i = 0; i < 21; ++i)
        interfaces.push_back(Adapter("dummy" + std::to_string(i), nullptr));
    interfaces.push_back(Adapter("eth0", "198.18.0.2"));
    EXPECT_EQ(FirstStartAdapterRow(interfaces, {"eth0"}), std::nullopt);
}

}  // namespace
}  // namespace quillon
