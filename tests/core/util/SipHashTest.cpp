// The keyed hash of the tables keyed by traffic, against the reference's vectors, and its keys.
#include "core/util/SipHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace quillon {
namespace {

// The reference key 00 01 .. 0f, read little-endian.
constexpr SipKey ReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

TEST(SipHash, TwoFourGivesTheReferenceVectorsForEveryTailLength) {
    // SipHash-2-4 of the messages 00, 00 01, ... under the reference key (the reference
    // implementation's vectors_sip64); lengths 0 to 16 cover every tail length and a whole block.
    const std::uint64_t expected[] = {
        0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
        0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
        0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
        0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
        0x3f2acc7f57c29bdbULL};
    std::uint8_t message[sizeof expected / sizeof expected[0]];
    for (std::size_t i = 0; i < sizeof message; ++i)
        message[i] = static_cast<std::uint8_t>(i);
    for (std::size_t length = 0; length < sizeof message; ++length)
        EXPECT_EQ(SipHash24(ReferenceKey, message, length), expected[length]) << length;
}

TEST(SipHash, OneThreeDependsOnEveryKeyBitAndEveryByte) {
    std::uint8_t message[38] = {};
    const std::uint64_t base = SipHash13(ReferenceKey, message, sizeof message);
    EXPECT_NE(base, SipHash24(ReferenceKey, message, sizeof message));
    std::set<std::uint64_t> seen{base};
    for (int bit = 0; bit < 128; ++bit) {
        SipKey key = ReferenceKey;
        (bit < 64 ? key.K0 : key.K1) ^= std::uint64_t{1} << (bit % 64);
        EXPECT_TRUE(seen.insert(SipHash13(key, message, sizeof message)).second) << bit;
    }
    for (std::size_t i = 0; i < sizeof message; ++i) {
        message[i] = 1;
        EXPECT_TRUE(seen.insert(SipHash13(ReferenceKey, message, sizeof message)).second) << i;
        message[i] = 0;
    }
    // A shorter message of the same zero bytes is another message.
    EXPECT_NE(SipHash13(ReferenceKey, message, sizeof message - 1), base);
}

TEST(SipHash, KeysAreDrawnAfreshAndTheRunKeyStays) {
    const SipKey a = FreshHashKey();
    const SipKey b = FreshHashKey();
    EXPECT_FALSE(a.K0 == b.K0 && a.K1 == b.K1);
    EXPECT_EQ(&RunHashKey(), &RunHashKey());
    EXPECT_FALSE(RunHashKey().K0 == 0 && RunHashKey().K1 == 0);
}

}  // namespace
}  // namespace quillon
