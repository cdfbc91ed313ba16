/*
 * Tests which code points count as acting characters, meaning controls and direction characters,
 * and how such a character is shown as text.
 */
#include "core/util/VisibleText.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Ranges are probed at their edges. 0x00–0x1F, 0x7F–0x9F, 0x202A–0x202E and 0x2066–0x2069 act,
// while 0x20, 0xA0, 0x202F, 0x2065 and 0x206A do not. Letters, kana and an emoji do not act
// either.
TEST(VisibleText, ControlsAndDirectionCharactersActAndOrdinaryTextDoesNot) {
    struct Case {
        char32_t C;
        bool Acting;
    };
    const Case cases[] = {
        {0x00, true},    {0x09, true},    {0x0A, true},    {0x1B, true},     {0x1F, true},
        {0x20, false},   {0x7E, false},   {0x7F, true},    {0x80, true},     {0x85, true},
        {0x9F, true},    {0xA0, false},   {0x061B, false}, {0x061C, true},   {0x200D, false},
        {0x200E, true},  {0x200F, true},  {0x2028, true},  {0x2029, true},   {0x202A, true},
        {0x202E, true},  {0x202F, false}, {0x2065, false}, {0x2066, true},   {0x2069, true},
        {0x206A, false}, {0x05D0, false}, {0x3042, false}, {0x1F600, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsActingCharacter(c.C), c.Acting) << std::hex << static_cast<unsigned>(c.C);
}

TEST(VisibleText, AnActingCharacterIsShownByItsCode) {
    EXPECT_EQ(ActingCharacterText(0x202E), "\\u202E");
    EXPECT_EQ(ActingCharacterText(0x0A), "\\u000A");
    EXPECT_EQ(ActingCharacterText(0x9B), "\\u009B");
}

}  // namespace
}  // namespace quillon
