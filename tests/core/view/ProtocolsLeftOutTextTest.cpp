/*
 * Checks the sentence that counts datagrams dropped for a protocol other than TCP, UDP or ICMP. It
 * is empty for no counts and singular for one. Otherwise protocols are listed largest count first,
 * with a bare number for a protocol that has no name.
 */
#include "core/view/ProtocolsLeftOutText.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ProtocolsLeftOutText, SaysHowManyOfWhichProtocolMostFirst) {
    using Counts = std::vector<std::pair<std::uint8_t, std::uint64_t>>;
    // The last case has a tie at 3: IGMP (2) stays before ESP (50), in the order the counts were
    // given. The total of 30 is the sum of all four counts.
    const std::pair<Counts, const char*> cases[] = {
        {{}, ""},
        {{{47, 1}}, "1 datagram left out as neither TCP, UDP nor ICMP: 1 GRE (protocol 47)."},
        {{{2, 3}, {47, 20}, {50, 3}, {253, 4}},
         "30 datagrams left out as neither TCP, UDP nor ICMP: 20 GRE (protocol 47), 4 of "
         "protocol 253, 3 IGMP (protocol 2), 3 ESP (protocol 50)."},
    };
    for (const auto& [counts, text] : cases)
        EXPECT_EQ(ProtocolsLeftOutText(counts), text);
}

}  // namespace
}  // namespace quillon
