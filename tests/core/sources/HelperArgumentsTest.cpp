/*
 * Checks that HelperArgumentsFor and ParseHelperArguments are inverses for each kind of
 * HelperTarget, and pins the exact argument vectors the window produces. It also checks that
 * ParseHelperArguments returns nothing for every malformed command line, and always fills the
 * error text when it does. The parser takes flags in a fixed order: --ring and --ip-versions
 * before the target, --filter after it, and each flag at most once.
 */
#include "core/sources/HelperArguments.h"

#include "core/filters/FilterExpression.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// The targets cover a named interface, a dotted address, the default target, a ring over both IP
// versions, and a filter with and without both versions.
TEST(HelperArguments, WhatTheWindowBuildsTheHelperReadsBack) {
    HelperTarget byName;
    byName.Interface = "enp0s31f6";
    HelperTarget byAddress;
    byAddress.Address = {198, 18, 0, 1};
    HelperTarget every;  // 0.0.0.0: every interface
    HelperTarget bothVersions = byName;
    bothVersions.Ring = true;
    bothVersions.Versions = IpVersions::V4AndV6;
    HelperTarget filtered = byName;
    filtered.Ring = true;
    // The quotes, $(...) and semicolon would each mean something to a shell, so the round trip
    // shows that the filter is carried as data.
    filtered.Filter = "udp and not port 53 and host 'x' or \"$(reboot)\"; ls";
    HelperTarget filteredBoth = filtered;
    filteredBoth.Versions = IpVersions::V4AndV6;
    for (const HelperTarget& target :
         {byName, byAddress, every, bothVersions, filtered, filteredBoth}) {
        std::string error;
        const std::optional<HelperTarget> read =
            ParseHelperArguments(HelperArgumentsFor(target), error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->Interface, target.Interface);
        EXPECT_EQ(read->Address, target.Address);
        EXPECT_EQ(read->Ring, target.Ring);
        EXPECT_EQ(read->Versions, target.Versions);
        // The expression is one argument, byte for byte; no shell ever sees it.
        EXPECT_EQ(read->Filter, target.Filter);
    }
    // A plain target with the default versions gives only the target pair, with no --ring and no
    // --ip-versions.
    EXPECT_EQ(HelperArgumentsFor(byName), (std::vector<std::string>{"--interface", "enp0s31f6"}));
    EXPECT_EQ(HelperArgumentsFor(byAddress), (std::vector<std::string>{"--address", "198.18.0.1"}));
    // The order is fixed as --ring, then --ip-versions, then the target, because the parser
    // refuses --ip-versions placed after --interface; "46" stands for V4AndV6.
    EXPECT_EQ(
        HelperArgumentsFor(bothVersions),
        (std::vector<std::string>{"--ring", "--ip-versions", "46", "--interface", "enp0s31f6"}));
    // "4" is accepted and read as V4Only, even though the builder never writes it for that value.
    std::string error;
    const std::optional<HelperTarget> v4 =
        ParseHelperArguments({"--ip-versions", "4", "--interface", "lo"}, error);
    ASSERT_TRUE(v4) << error;
    EXPECT_EQ(v4->Versions, IpVersions::V4Only);
}

TEST(HelperArguments, AnyOtherCommandLineIsRefusedWithAReason) {
    // The cases are empty or missing values, a repeated target, a trailing word, an unknown flag,
    // and dotted quads that are short, long, over 255, padded with zeros, signed, spaced,
    // empty-partted or not numeric. They also include a lone "6", --ip-versions without or after
    // the target, filters that are empty, multi-line or one byte over MaxFilterExpressionBytes,
    // and --filter placed before the target, repeated, or followed by --ip-versions.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--interface"},
        {"--interface", ""},
        {"--interface", "lo", "--interface", "eth0"},
        {"--interface", "lo", "extra"},
        {"--shell", "/bin/sh"},
        {"--address", "198.18.0"},
        {"--address", "198.18.0.1.5"},
        {"--address", "256.0.0.1"},
        {"--address", "1.2.3.0400"},
        {"--address", "+1.2.3.4"},
        {"--address", " 1.2.3.4"},
        {"--address", "1.2.3.4 "},
        {"--address", "1..3.4"},
        {"--address", "lo"},
        {"--ip-versions", "6", "--interface", "lo"},
        {"--ip-versions", "", "--interface", "lo"},
        {"--ip-versions", "46"},
        {"--interface", "lo", "--ip-versions", "46"},
        {"--ip-versions", "46", "--ip-versions", "46", "--interface", "lo"},
        {"--interface", "lo", "--filter"},
        {"--interface", "lo", "--filter", ""},
        {"--interface", "lo", "--filter", "udp\nport 9"},
        {"--interface", "lo", "--filter", std::string(MaxFilterExpressionBytes + 1, 'a')},
        {"--filter", "udp", "--interface", "lo"},
        {"--interface", "lo", "--filter", "udp", "--filter", "tcp"},
        {"--interface", "lo", "--filter", "udp", "--ip-versions", "46"},
    };
    for (const auto& arguments : refused) {
        std::string error;
        // PrintToString names the vector that was wrongly accepted.
        EXPECT_FALSE(ParseHelperArguments(arguments, error)) << ::testing::PrintToString(arguments);
        // A refusal without a reason fails the test, so every path in the parser must set the
        // error.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace quillon
