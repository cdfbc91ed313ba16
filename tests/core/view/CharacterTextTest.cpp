// The character column's text in either character set.
#include "core/view/CharacterText.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

TEST(CharacterText, AsciiKeepsThePrintableBytesAndDotsEveryOtherWhereShiftJisReadsKana) {
    const std::string bytes("A~ \x1F\x7F\x80\xB1\xA5\x82\xA0z", 11);
    EXPECT_EQ(CharacterText(bytes, CharacterSet::Ascii), "A~ .......z");
    EXPECT_EQ(CharacterText(bytes, CharacterSet::Ascii).size(), bytes.size())
        << "one character a byte, so the columns line up";
    // Half-width katakana A (0xB1), the half-width middle dot (0xA5), hiragana a (0x82 0xA0).
    const std::string cp932 =
        CharacterText(std::string("\xB1\xA5\x82\xA0", 4), CharacterSet::Cp932);
    EXPECT_EQ(cp932, "\uFF71\uFF65\u3042");
}

TEST(CharacterText, TheChoiceReadsBackFromItsNameAndAnythingElseIsShiftJis) {
    for (const CharacterSet set : {CharacterSet::Cp932, CharacterSet::Ascii})
        EXPECT_EQ(CharacterSetFromName(CharacterSetName(set)), set);
    EXPECT_EQ(CharacterSetFromName(""), CharacterSet::Cp932);
    EXPECT_EQ(CharacterSetFromName("ASCII "), CharacterSet::Cp932);
}

}  // namespace
}  // namespace quillon
