/*
 * Checks the text of the adapter listing: hardware addresses as dash-joined upper-case hex,
 * Addr/Mask lists whose every entry ends in a lone carriage return, lease times as local time with
 * the zone abbreviation in force on that date, and one header line followed by an 18-line block
 * per adapter. ZoneScope fixes TZ for a test so lease times are predictable and restores it
 * afterwards. SampleAdapter supplies one fully filled adapter, and the IPv6 variant is compared
 * line by line against the plain listing.
 */
#include "core/adapters/AdapterListing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/adapters/SystemErrorText.h"

namespace quillon {
namespace {

// Sets the process's zone for one test and puts the earlier one back.
class ZoneScope {
  public:
    // An optional keeps "TZ was unset" apart from "TZ was empty". tzset makes the time functions
    // pick up the new zone.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // All tests share one process, so a zone left behind would change the expectations of later
    // tests.
    ~ZoneScope() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST(FormatHardwareAddress, TwoUpperCaseDigitsPerByteJoinedByDashes) {
    // Each byte keeps its leading zero (0x0C gives "0C"); a single byte has no dash and no bytes
    // give an empty string.
    EXPECT_EQ(FormatHardwareAddress({0x00, 0x0C, 0x29, 0xAB, 0x01, 0xFF}), "00-0C-29-AB-01-FF");
    EXPECT_EQ(FormatHardwareAddress({0x7f}), "7F");
    EXPECT_EQ(FormatHardwareAddress({}), "");
}

TEST(FormatAddressList, EachEntryEndsWithALoneCarriageReturn) {
    EXPECT_EQ(FormatAddressList({{"192.168.0.10", "255.255.255.0"}}),
              "Addr: 192.168.0.10     Mask: 255.255.255.0\r");
    EXPECT_EQ(FormatAddressList({{"198.18.0.1", "255.254.0.0"}, {"127.0.0.1", "255.0.0.0"}}),
              "Addr: 198.18.0.1     Mask: 255.254.0.0\rAddr: 127.0.0.1     Mask: 255.0.0.0\r");
    // Empty texts still give both labels and the carriage return.
    EXPECT_EQ(FormatAddressList({{"", ""}}), "Addr:      Mask: \r");
    EXPECT_EQ(FormatAddressList({}), "");
}

TEST(FormatAddressList, TextsEndAtTheirFirstZeroByte) {
    EXPECT_EQ(FormatAddressList({{std::string("10.0.0.1\0junk", 13), std::string("255\0x", 5)}}),
              "Addr: 10.0.0.1     Mask: 255\r");
}

// 0 gives an empty text whatever the zone.
TEST(FormatLeaseTime, ZeroIsNoTime) {
    ZoneScope zone("JST-9");
    EXPECT_EQ(FormatLeaseTime(0), "");
}

struct LeaseCase {
    const char* Name;
    const char* Zone;
    std::int64_t Seconds;
    const char* Expected;
};

class FormatLeaseTimeInZone : public testing::TestWithParam<LeaseCase> {};

// JST-9 is the POSIX form for nine hours ahead of UTC: 03:12 UTC gives 12:12 JST. -86400 is one
// day before the epoch, hence 1969/12/31.
TEST_P(FormatLeaseTimeInZone, LocalTimeAndTheZoneNameInForceThen) {
    ZoneScope zone(GetParam().Zone);
    EXPECT_EQ(FormatLeaseTime(GetParam().Seconds), GetParam().Expected);
}

// 1011755520 is 2002-01-23 03:12:00 UTC; 1027395120 is 2002-07-23 03:32:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Zones, FormatLeaseTimeInZone,
    testing::Values(
        LeaseCase{"PosixJapan", "JST-9", 1011755520, "2002/01/23 12:12:00 JST"},
        LeaseCase{"TokyoDatabase", "Asia/Tokyo", 1011755520, "2002/01/23 12:12:00 JST"},
        LeaseCase{"Utc", "UTC0", 1011755520, "2002/01/23 03:12:00 UTC"},
        // The zone name follows the lease's own date, not today's.
        LeaseCase{"BerlinWinter", "Europe/Berlin", 1011755520, "2002/01/23 04:12:00 CET"},
        LeaseCase{"BerlinSummer", "Europe/Berlin", 1027395120, "2002/07/23 05:32:00 CEST"},
        LeaseCase{"BeforeTheEpoch", "UTC0", -86400, "1969/12/31 00:00:00 UTC"},
        LeaseCase{"Beyond2038", "JST-9", 4102444800, "2100/01/01 09:00:00 JST"}),
    [](const testing::TestParamInfo<LeaseCase>& info) { return std::string(info.param.Name); });

TEST(FormatLeaseTime, ATimeWithoutALocalDateIsASystemError) {
    ZoneScope zone("JST-9");
    // The largest int64 has no local date, so formatting throws.
    EXPECT_THROW(FormatLeaseTime(std::numeric_limits<std::int64_t>::max()), std::system_error);
}

// LeaseExpires stays 0, which prints as an empty lease time.
InterfaceInfo SampleAdapter() {
    InterfaceInfo a;
    a.ComboIndex = 1;
    a.AdapterName = "eth0";
    a.Description = "eth0";
    a.HardwareAddress = {0x00, 0x0C, 0x29, 0xAB, 0x01, 0xFF};
    a.Index = 2;
    a.Type = 1;
    a.CurrentIp = InterfaceAddressEntry{"192.168.0.10", "255.255.255.0"};
    a.IpAddresses = {{"192.168.0.10", "255.255.255.0"}, {"198.18.0.1", "255.254.0.0"}};
    a.Gateways = {{"192.168.0.1", ""}};
    a.HasWins = -1;
    a.LeaseObtained = 1011755520;
    return a;
}

TEST(AppendAdapterListing, OneAdapterEveryLabelInOrder) {
    ZoneScope zone("JST-9");
    std::vector<std::string> lines;
    AppendAdapterListing({SampleAdapter()}, lines);
    const std::vector<std::string> expected = {
        "Get Adapters Info",
        "",
        "Adapter 1",
        "  ComboIndex: 1",
        "  Adapter name: eth0",
        "  Description: eth0",
        "  Adapter address: 00-0C-29-AB-01-FF",
        "  Index: 2",
        "  Type: 1",
        "  DHCP: 0",
        "  Current IP: Addr: 192.168.0.10     Mask: 255.255.255.0\r",
        "  IP addresses: Addr: 192.168.0.10     Mask: 255.255.255.0\r"
        "Addr: 198.18.0.1     Mask: 255.254.0.0\r",
        "  Gateways: Addr: 192.168.0.1     Mask: \r",
        // Empty lists the record holds give one empty entry each.
        "  DHCP servers: Addr:      Mask: \r",
        "  Has WINS: -1",
        "  Primary WINS: Addr:      Mask: \r",
        "  Secondary WINS: Addr:      Mask: \r",
        "  Lease obtained: 2002/01/23 12:12:00 JST",
        "  Lease expires: ",
    };
    EXPECT_EQ(lines, expected);
}

TEST(AppendAdapterListing, AdaptersAreNumberedFromOneAndAppendedAfterEarlierLines) {
    InterfaceInfo lo;
    lo.AdapterName = "lo";
    lo.Description = "lo";
    std::vector<std::string> lines = {"earlier"};
    AppendAdapterListing({lo, SampleAdapter(), lo}, lines);
    // One earlier line, one header, then 18 lines per adapter, counting the blank line that opens
    // each block.
    ASSERT_EQ(lines.size(), 1u + 1u + 3u * 18u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_EQ(lines[1], "Get Adapters Info");
    EXPECT_EQ(lines[3], "Adapter 1");
    EXPECT_EQ(lines[7], "  Adapter address: ");
    // lo has no hardware address and no current IP, so both labels stand alone.
    EXPECT_EQ(lines[11], "  Current IP: ");
    // No address at all: the address list still gives its one empty entry.
    EXPECT_EQ(lines[12], "  IP addresses: Addr:      Mask: \r");
    EXPECT_EQ(lines[3 + 18], "Adapter 2");
    EXPECT_EQ(lines[3 + 36], "Adapter 3");
}

// Without adapters even the blank line is left out.
TEST(AppendAdapterListing, NoAdaptersGivesTheHeaderAlone) {
    std::vector<std::string> lines;
    AppendAdapterListing({}, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"Get Adapters Info"});
}

TEST(AppendAdapterListing, AFailingLeaseTimeKeepsTheLinesBeforeIt) {
    ZoneScope zone("JST-9");
    InterfaceInfo bad = SampleAdapter();
    bad.LeaseExpires = std::numeric_limits<std::int64_t>::max();
    std::vector<std::string> lines;
    EXPECT_THROW(AppendAdapterListing({bad, SampleAdapter()}, lines), std::system_error);
    // Header plus the 17 block lines before "Lease expires"; the second adapter is never reached.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines.back(), "  Lease obtained: 2002/01/23 12:12:00 JST");
}

TEST(AppendAdapterListingWithIpv6, IPv6AddressesFollowTheIpv4EntriesOfTheirAdapterOnly) {
    ZoneScope zone("JST-9");
    InterfaceInfo dual = SampleAdapter();
    dual.Ipv6Addresses = {{"2001:db8::10", "ffff:ffff:ffff:ffff::"},
                          {"fe80::20c:29ff:feab:1ff", "ffff:ffff:ffff:ffff::"}};
    InterfaceInfo onlyV6;
    onlyV6.AdapterName = onlyV6.Description = "wg0";
    onlyV6.Ipv6Addresses = {{"2001:db8:1::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}};
    const InterfaceInfo onlyV4 = SampleAdapter();

    std::vector<std::string> lines;
    AppendAdapterListingWithIpv6({dual, onlyV6, onlyV4}, lines);
    std::vector<std::string> plain;
    AppendAdapterListing({dual, onlyV6, onlyV4}, plain);

    // Each adapter with IPv6 gets one line more, right after its IPv4 address list.
    ASSERT_EQ(lines.size(), plain.size() + 2);
    // Index 11 is the IPv4 list of adapter 1; index 12 is the added IPv6 line and Gateways moves
    // to 13.
    EXPECT_EQ(lines[11], plain[11]);
    EXPECT_EQ(lines[12],
              "  IPv6 addresses: Addr: 2001:db8::10     Mask: ffff:ffff:ffff:ffff::\r"
              "Addr: fe80::20c:29ff:feab:1ff     Mask: ffff:ffff:ffff:ffff::\r");
    EXPECT_EQ(lines[13], plain[12]);
    // The first block has grown to 19 lines.
    EXPECT_EQ(lines[2 + 19], "Adapter 2");
    // wg0 has no IPv4, so its list shows one empty entry before its IPv6 line.
    EXPECT_EQ(lines[21 + 9], "  IP addresses: Addr:      Mask: \r");
    EXPECT_EQ(lines[21 + 10],
              "  IPv6 addresses: Addr: 2001:db8:1::1     Mask: "
              "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff\r");
    // An adapter without IPv6 reads exactly as without the switch.
    const std::vector<std::string> lastWith(lines.end() - 18, lines.end());
    // The last 18 lines are onlyV4's block.
    const std::vector<std::string> lastPlain(plain.end() - 18, plain.end());
    EXPECT_EQ(lastWith, lastPlain);
    // And without the switch, IPv6 addresses are not shown at all.
    std::vector<std::string> alone;
    AppendAdapterListing({dual}, alone);
    std::vector<std::string> expected;
    AppendAdapterListing({SampleAdapter()}, expected);
    EXPECT_EQ(alone, expected);
}

TEST(SystemErrorText, CodeAndTheSystemsText) {
    // The code, a period and a newline, then the category's message text.
    EXPECT_EQ(SystemErrorText(std::error_code(ENOBUFS, std::generic_category())),
              "System Error.  Code: " + std::to_string(ENOBUFS) + ".\n" +
                  std::generic_category().message(ENOBUFS));
}

}  // namespace
}  // namespace quillon
