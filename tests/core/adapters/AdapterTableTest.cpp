/*
 * Tests how the system's interface list becomes the adapter table and how the host's IPv4 address
 * is chosen. Dotted text is parsed leniently into four octets, and rows keep the system's order,
 * up to 21 of them. Rows are found by exact name, and a host name look-up that gives loopback or
 * nothing is replaced by a real interface address. Most tests build InterfaceInfo values by hand,
 * so each rule is checked apart from the machine. The last two read the machine's real interfaces.
 */
#include "core/adapters/AdapterTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

// One row of the parameterised table: the text given to ParseAddressOctets and the four octets it
// must return.
struct OctetCase {
    const char* Text;
    Ipv4Octets Expected;
};

class ParseAddressOctetsCases : public testing::TestWithParam<OctetCase> {};

TEST_P(ParseAddressOctetsCases, GivesTheFourNumbers) {
    EXPECT_EQ(ParseAddressOctets(GetParam().Text), GetParam().Expected);
}

// Worked values: 1000 is 3*256+232, so it keeps 232, and -1 wraps to 255. 99999999999 does not
// wrap the same way (its low 8 bits would be 255) but reads as 0. In "1.2.3.4.5" the 4 is replaced
// by the 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseAddressOctetsCases,
    testing::Values(OctetCase{"192.168.0.10", {192, 168, 0, 10}},
                    OctetCase{"0.0.0.0", {0, 0, 0, 0}}, OctetCase{"127.0.0.1", {127, 0, 0, 1}},
                    // Only the lowest 8 bits of a number are kept.
                    OctetCase{"256.257.511.1000", {0, 1, 255, 232}},
                    OctetCase{"-1.1.1.1", {255, 1, 1, 1}},
                    // A piece that is not a decimal number reads as 0.
                    OctetCase{"a.1b.0x10.", {0, 0, 0, 0}}, OctetCase{"10..3.4", {10, 0, 3, 4}},
                    OctetCase{"99999999999.1.1.1", {0, 1, 1, 1}},
                    // The text after the last "." is octet 4, whatever came between.
                    OctetCase{"1.2", {1, 0, 0, 2}}, OctetCase{"1.2.3.4.5", {1, 2, 3, 5}},
                    OctetCase{"7", {0, 0, 0, 7}}, OctetCase{"", {0, 0, 0, 0}}));

// The description doubles as the adapter name. When it is empty the adapter name falls back to
// eth9, so the row naming tested below is seen to ignore AdapterName. A non-null address becomes
// both CurrentIp and the only IpAddresses entry, with a /24 mask. Up and Loopback are left at
// their defaults.
InterfaceInfo Interface(const std::string& description, const char* address) {
    InterfaceInfo info;
    info.AdapterName = description.empty() ? "eth9" : description;
    info.Description = description;
    if (address != nullptr) {
        info.CurrentIp = InterfaceAddressEntry{address, "255.255.255.0"};
        info.IpAddresses.push_back(*info.CurrentIp);
    }
    return info;
}

// Three interfaces in, three rows out in the same order; the one without IPv4 is not dropped.
TEST(BuildAdapterTable, RowsFollowTheSystemOrderWithNamesAndAddresses) {
    const AdapterTable table =
        BuildAdapterTable({Interface("lo", "127.0.0.1"), Interface("eth0", "192.168.0.10"),
                           Interface("wg0", nullptr)});
    ASSERT_EQ(table.AdapterCount, 3);
    EXPECT_EQ(table.Entries[0].Name, "lo");
    EXPECT_EQ(table.Entries[0].IpText, "127.0.0.1");
    EXPECT_EQ(table.Entries[0].Octets, (Ipv4Octets{127, 0, 0, 1}));
    EXPECT_EQ(table.Entries[1].Name, "eth0");
    EXPECT_EQ(table.Entries[1].Octets, (Ipv4Octets{192, 168, 0, 10}));
    // No IPv4 address: the row still appears, with four zero octets.
    EXPECT_EQ(table.Entries[2].IpText, "0.0.0.0");
    EXPECT_EQ(table.Entries[2].Octets, (Ipv4Octets{0, 0, 0, 0}));
    // The bind name is still set for a row without an address, so such an adapter can be captured
    // by name.
    EXPECT_EQ(table.Entries[2].Interface, "wg0") << "it is bound by this name";
}

// Row 0's adapter name is eth9, yet its row name comes from the index. Rows 0 and 2 thus get
// distinct names that FindAdapterRow can tell apart.
TEST(BuildAdapterTable, AnEmptyDescriptionIsNamedAfterItsRowIndex) {
    const AdapterTable table = BuildAdapterTable(
        {Interface("", "10.0.0.1"), Interface("eth0", nullptr), Interface("", nullptr)});
    EXPECT_EQ(table.Entries[0].Name, "Unknwon adapter(0)");
    EXPECT_EQ(table.Entries[2].Name, "Unknwon adapter(2)");
    EXPECT_EQ(FindAdapterRow(table, "Unknwon adapter(2)"), 2);
}

// Of 30 interfaces only indexes 0 to 20 are kept, in input order, so row 20 is veth20. An empty
// list gives a count of 0.
TEST(BuildAdapterTable, KeepsAtMostTwentyOneRows) {
    std::vector<InterfaceInfo> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(Interface("veth" + std::to_string(i), "198.18.0.1"));
    }
    const AdapterTable table = BuildAdapterTable(many);
    EXPECT_EQ(table.AdapterCount, 21);
    EXPECT_EQ(table.Entries[20].Name, "veth20");
    EXPECT_EQ(BuildAdapterTable({}).AdapterCount, 0);
}

// The whole name must match, case included. A prefix, a trailing space or an empty name finds
// nothing. For two equal names the lower row wins.
TEST(FindAdapterRow, TakesTheFirstExactCaseSensitiveMatch) {
    const AdapterTable table =
        BuildAdapterTable({Interface("eth0", "10.0.0.1"), Interface("Eth0", "10.0.0.2"),
                           Interface("eth0", "10.0.0.3")});
    EXPECT_EQ(FindAdapterRow(table, "eth0"), 0);  // the duplicate selects the first row
    EXPECT_EQ(FindAdapterRow(table, "Eth0"), 1);
    EXPECT_EQ(FindAdapterRow(table, "eth"), std::nullopt);
    EXPECT_EQ(FindAdapterRow(table, "eth0 "), std::nullopt);
    EXPECT_EQ(FindAdapterRow(table, ""), std::nullopt);
}

// Entries has room past AdapterCount. A name written into row 5 of a one-row table is ignored,
// because only rows below the count are searched.
TEST(FindAdapterRow, LooksOnlyAtUsedRows) {
    AdapterTable table = BuildAdapterTable({Interface("eth0", "10.0.0.1")});
    table.Entries[5].Name = "stale";
    EXPECT_EQ(FindAdapterRow(table, "stale"), std::nullopt);
}

// Numeric text parses as it is and a name is resolved. An IPv6-only result or empty text gives
// four zeros instead of an error.
TEST(HostAddressOf, FirstIpv4AddressOrZeros) {
    EXPECT_EQ(HostAddressOf("198.18.0.7"), (Ipv4Octets{198, 18, 0, 7}));
    EXPECT_EQ(HostAddressOf("localhost"), (Ipv4Octets{127, 0, 0, 1}));
    // A name with no IPv4 address gives 0.0.0.0 rather than failing.
    EXPECT_EQ(HostAddressOf("::1"), (Ipv4Octets{0, 0, 0, 0}));
    EXPECT_EQ(HostAddressOf(""), (Ipv4Octets{0, 0, 0, 0}));
}

// Adds the Up and Loopback flags that ChooseHostAddress filters on.
InterfaceInfo HostInterface(const char* name, const char* address, bool up, bool loopback) {
    InterfaceInfo info = Interface(name, address);
    info.Up = up;
    info.Loopback = loopback;
    return info;
}

// One scenario: its label, the octets the name look-up returned, the interface list in system
// order and the expected result.
struct HostCase {
    const char* Name;
    Ipv4Octets LookedUp;
    std::vector<InterfaceInfo> Interfaces;
    Ipv4Octets Expected;
};

TEST(ChooseHostAddress, LoopbackOrFailedLookUpTakesTheFirstUpNonLoopbackInterface) {
    const InterfaceInfo lo = HostInterface("lo", "127.0.0.1", true, true);
    const InterfaceInfo eth0 = HostInterface("eth0", "192.0.2.2", true, false);
    const InterfaceInfo eth1 = HostInterface("eth1", "198.18.0.1", true, false);
    const InterfaceInfo down = HostInterface("eth2", "198.18.0.9", false, false);
    const InterfaceInfo bare = HostInterface("wg0", nullptr, true, false);
    const HostCase cases[] = {
        {"a real address from the look-up stays", {198, 18, 0, 7}, {lo, eth0}, {198, 18, 0, 7}},
        {"Debian's 127.0.1.1 gives the first real interface",
         {127, 0, 1, 1},
         {lo, eth0, eth1},
         {192, 0, 2, 2}},
        {"a failed look-up gives the first real interface",
         {0, 0, 0, 0},
         {lo, eth1, eth0},
         {198, 18, 0, 1}},
        {"down interfaces and ones without IPv4 are passed over",
         {127, 0, 0, 1},
         {lo, down, bare, eth1},
         {198, 18, 0, 1}},
        {"loopback only when nothing else has an address",
         {127, 0, 1, 1},
         {lo, down, bare},
         {127, 0, 1, 1}},
        {"a failed look-up with nothing else stays 0.0.0.0", {0, 0, 0, 0}, {lo}, {0, 0, 0, 0}},
        {"no interfaces at all", {127, 0, 0, 1}, {}, {127, 0, 0, 1}},
    };
    for (const HostCase& c : cases) {
        EXPECT_EQ(ChooseHostAddress(c.LookedUp, c.Interfaces), c.Expected) << c.Name;
    }
}

// Runs against this machine. The test only makes sense when some up, non-loopback interface has
// IPv4; otherwise a loopback result would be correct, so it skips.
TEST(FindHostAddress, IsNoLoopbackAddressWhileAnUpInterfaceHasARealOne) {
    std::optional<Ipv4Octets> real;
    for (const InterfaceInfo& info : ListInterfaces()) {
        if (info.Up && !info.Loopback && info.CurrentIp && !real) {
            real = ParseAddressOctets(info.CurrentIp->Address);
        }
    }
    if (!real) {
        GTEST_SKIP() << "this machine has no up interface with an IPv4 address but loopback";
    }
    const Ipv4Octets host = FindHostAddress();
    EXPECT_NE(host[0], 127);
    EXPECT_NE(host, (Ipv4Octets{0, 0, 0, 0}));
}

// ComboIndex must equal the position in the list, so row i of anything built from it maps back to
// the i-th interface. Loopback must appear exactly once.
TEST(ListInterfaces, ListsLoopbackOnceWithItsAddressAndNoHardwareAddress) {
    const std::vector<InterfaceInfo> interfaces = ListInterfaces();
    int loopbacks = 0;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        EXPECT_EQ(interfaces[i].ComboIndex, i);
        if (interfaces[i].AdapterName != "lo") {
            continue;
        }
        ++loopbacks;
        EXPECT_EQ(interfaces[i].Description, "lo");
        EXPECT_EQ(interfaces[i].Type, 772u);  // ARPHRD_LOOPBACK
        EXPECT_TRUE(interfaces[i].Loopback);
        EXPECT_TRUE(interfaces[i].Up);
        EXPECT_TRUE(interfaces[i].HardwareAddress.empty());
        EXPECT_GT(interfaces[i].Index, 0u);
        ASSERT_TRUE(interfaces[i].CurrentIp.has_value());
        EXPECT_EQ(interfaces[i].CurrentIp->Address, "127.0.0.1");
        EXPECT_EQ(interfaces[i].CurrentIp->Mask, "255.0.0.0");
    }
    EXPECT_EQ(loopbacks, 1);
}

}  // namespace
}  // namespace quillon
