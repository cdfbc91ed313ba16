/*
 * Tests ParseNumberText, which reads a 32-bit integer from text or returns nothing. The three
 * suites share one parameterised test and cover decimal input, hexadecimal input and the handling
 * of blanks and stray characters. Each case pairs a text with its expected optional result.
 */
#include "core/util/NumberText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillon {
namespace {

struct NumberCase {
    const char* name;
    std::string text;
    std::optional<std::int32_t> expected;
};

// GoogleTest calls PrintTo to show a parameter, so a failing case is shown by its name.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberTextRule : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextRule, ReadsTheTextOrGivesNothing) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(ParseNumberText(c.text), c.expected) << "text: \"" << c.text << "\"";
}

// A short name for an empty result, to keep the case tables compact.
constexpr std::nullopt_t None = std::nullopt;

// Decimal results must fit in int32_t, and one past either end gives nothing. Leading zeros do not
// count toward overflow, so 22 digits can still read as 70000.
INSTANTIATE_TEST_SUITE_P(
    Decimal, NumberTextRule,
    ::testing::Values(NumberCase{"plain", "80", 80}, NumberCase{"zero", "0", 0},
                      NumberCase{"leading zeros", "00080", 80}, NumberCase{"plus sign", "+5", 5},
                      NumberCase{"minus one", "-1", -1}, NumberCase{"minus zero", "-0", 0},
                      NumberCase{"largest", "2147483647", INT32_MAX},
                      NumberCase{"smallest", "-2147483648", INT32_MIN},
                      NumberCase{"one above largest", "2147483648", None},
                      NumberCase{"one below smallest", "-2147483649", None},
                      NumberCase{"far beyond 64 bits", "99999999999999999999999", None},
                      NumberCase{"many leading zeros", "0000000000000000070000", 70000}));

// Hex takes a $, x, X, 0x or 0X prefix and up to eight digits, read as a 32-bit pattern, so
// $FFFFFFFF is -1. The limit is on digit count, not value: nine digits fail even when the first is
// zero. A sign before hex, a doubled prefix and an h suffix are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, NumberTextRule,
    ::testing::Values(
        NumberCase{"dollar", "$20", 32}, NumberCase{"lower x", "x1f", 31},
        NumberCase{"upper X", "XFF", 255}, NumberCase{"0x", "0x50", 80},
        NumberCase{"0X mixed case", "0XaBc", 0xABC},
        NumberCase{"eight digits as a 32-bit pattern", "$FFFFFFFF", -1},
        NumberCase{"high bit", "$80000000", INT32_MIN},
        NumberCase{"largest positive", "0x7fffffff", INT32_MAX},
        NumberCase{"nine digits", "$100000000", None},
        NumberCase{"nine digits with a leading zero", "$0FFFFFFFF", None},
        NumberCase{"prefix without digits", "$", None}, NumberCase{"0x without digits", "0x", None},
        NumberCase{"x without digits", "x", None}, NumberCase{"digit beyond F", "$1G", None},
        NumberCase{"sign before hex", "-$10", None}, NumberCase{"sign before 0x", "+0x10", None},
        NumberCase{"0x twice", "0x0x1", None},
        NumberCase{"h suffix is not a prefix", "20h", None}));

// Only spaces and tabs may come before the number. A newline before it, or anything at all after
// it, gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Blanks, NumberTextRule,
    ::testing::Values(
        NumberCase{"empty", "", None}, NumberCase{"only blanks", "   ", None},
        NumberCase{"leading spaces", "  42", 42}, NumberCase{"leading tab", "\t42", 42},
        NumberCase{"blanks before hex", " $20", 32}, NumberCase{"blanks before sign", "  -7", -7},
        NumberCase{"trailing space", "42 ", None}, NumberCase{"blank after sign", "- 7", None},
        NumberCase{"inner space", "4 2", None}, NumberCase{"carriage return after", "42\r", None},
        NumberCase{"newline before", "\n42", None},
        NumberCase{"letters after digits", "80abc", None}, NumberCase{"decimal point", "1.0", None},
        NumberCase{"sign alone", "-", None}, NumberCase{"double sign", "--1", None},
        NumberCase{"zero byte inside",
                   std::string("4\0"
                               "2",
                               3),
                   None}));

}  // namespace
}  // namespace quillon
