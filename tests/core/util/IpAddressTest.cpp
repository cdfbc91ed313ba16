#include "core/util/IpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <utility>

namespace quillon {
namespace {

IpAddress Parse6(const char* text) {
    std::uint8_t bytes[16] = {};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
    return IpAddress::V6(bytes);
}

TEST(IpAddressText, WritesTheShortestStandardForm) {
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longer zero run is shortened
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
        {"::1", "::1"},
        {"::", "::"},
        {"fe80::1", "fe80::1"},
        {"2001:DB8::ABCD", "2001:db8::abcd"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IpAddressText(Parse6(c.In)), c.Out) << c.In;
}

TEST(IpAddressText, WritesIpv4Dotted) {
    EXPECT_EQ(IpAddressText(IpAddress::V4({198, 18, 0, 1})), "198.18.0.1");
    EXPECT_EQ(IpAddressText(IpAddress::V4({0, 0, 0, 0})), "0.0.0.0");
}

TEST(IpAddress, VersionsNeverCompareEqual) {
    // ::c612:1 has the IPv4 address's bytes at the front of neither; 198.18.0.1 as IPv4 and an
    // IPv6 address with the same first four bytes are different addresses.
    std::uint8_t bytes[16] = {198, 18, 0, 1};
    EXPECT_NE(IpAddress::V4({198, 18, 0, 1}), IpAddress::V6(bytes));
    EXPECT_LT(IpAddress::V4({255, 255, 255, 255}), IpAddress::V6(bytes));
}

TEST(IpAddress, OrdersAsNumbersByEveryByte) {
    // Each pair in ascending order: a difference in the first, a middle and the last byte, bytes
    // past 0x7f (which a signed comparison would put first), and the two halves of the address.
    const std::pair<IpAddress, IpAddress> ascending[] = {
        {IpAddress::V4({9, 255, 255, 255}), IpAddress::V4({10, 0, 0, 0})},
        {IpAddress::V4({198, 18, 0, 1}), IpAddress::V4({198, 18, 0, 2})},
        {IpAddress::V4({127, 0, 0, 1}), IpAddress::V4({128, 0, 0, 0})},
        {Parse6("2001:db8::ffff"), Parse6("2001:db8::1:0")},
        {Parse6("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"), Parse6("2001:db9::")},
        {Parse6("7fff::"), Parse6("8000::")},
        {Parse6("::1"), Parse6("fe80::1")},
    };
    for (const auto& [low, high] : ascending) {
        EXPECT_TRUE(low < high) << IpAddressText(low) << " " << IpAddressText(high);
        EXPECT_FALSE(high < low) << IpAddressText(low) << " " << IpAddressText(high);
        EXPECT_FALSE(low < low);
        EXPECT_NE(low, high);
        EXPECT_EQ(high, high);
    }
}

}  // namespace
}  // namespace quillon
