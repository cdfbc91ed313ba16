/*
 * Checks KeptDatagram on one 65600-byte buffer viewed at several captured lengths. The kept view
 * must start at the same bytes and be no longer than 65535. Cut must be set exactly in the cases
 * whose wire length passes 65535.
 */
#include "core/datagram/IpHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(KeptDatagram, CutsOnlyWhatTheLinkCarriedBeyond65535Bytes) {
    const Bytes bytes(65600, 1);
    struct Case {
        std::size_t Captured;
        std::size_t Wire;
        std::size_t Kept;
        bool Cut;
    };
    // In the last case, 1500 captured bytes are kept whole, yet cut is still set because the link
    // carried 100000.
    for (const Case& c : {Case{1500, 1500, 1500, false}, Case{65535, 65535, 65535, false},
                          Case{65536, 65536, 65535, true}, Case{65585, 100000, 65535, true},
                          Case{1500, 100000, 1500, true}}) {
        bool cut = false;
        const ByteView kept = KeptDatagram(ByteView(bytes.data(), c.Captured), c.Wire, cut);
        EXPECT_EQ(kept.size(), c.Kept) << c.Captured << "/" << c.Wire;
        EXPECT_EQ(kept.data(), bytes.data());
        EXPECT_EQ(cut, c.Cut) << c.Captured << "/" << c.Wire;
    }
}

}  // namespace
}  // namespace quillon
