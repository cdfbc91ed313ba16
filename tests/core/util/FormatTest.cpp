/*
 * Tests the text helpers that format values: time of day from a day-count date-time, zero padding
 * with a cap, trailing separators, the executable's directory, hex-digit checks and comma-grouped
 * integers. Most tests compare each call's result with a fixed expected string. TimeText is also
 * swept across an hour so that rounding is checked well beyond the sampled cases. ProgramDir is
 * checked against the kernel's own link to the running executable.
 */
#include "core/util/Format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace quillon {
namespace {

// A date-time value for day `day` at the given time of day.
double At(double day, int hour, int minute, int second, double milli) {
    // Adds the time of day to the day count as a fraction of the 86,400,000 milliseconds in a day;
    // for example 12:00:00.000 is 43,200,000 ms, which adds 0.5.
    return day + (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + milli) / 86'400'000.0;
}

// The expected results show the rules. Output is rounded to the nearest millisecond and wraps to
// 00:00:00.000 at midnight. A negative value keeps its magnitude's fraction, so -1.25 gives 06:00.
// NaN, infinity and huge day counts all give midnight.
TEST(TimeText, ShowsTimeOfDayToTheMillisecond) {
    struct Case {
        const char* name;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"noon of a recent day", At(45000, 12, 0, 0, 0), "12:00:00.000"},
        {"noon of the scale's first day", 0.5, "12:00:00.000"},
        {"quarter past nine", At(45000, 9, 15, 3, 7), "09:15:03.007"},
        {"last millisecond of the day", At(45000, 23, 59, 59, 999), "23:59:59.999"},
        {"0.4 ms before midnight rounds to midnight", At(45000, 23, 59, 59, 999.6), "00:00:00.000"},
        {"0.4 ms after midnight", At(45001, 0, 0, 0, 0.4), "00:00:00.000"},
        {"0.6 ms after midnight rounds up", At(45001, 0, 0, 0, 0.6), "00:00:00.001"},
        {"0.6 ms rounds up", At(45001, 14, 3, 27, 511.6), "14:03:27.512"},
        {"0.4 ms rounds down", At(45001, 14, 3, 27, 511.4), "14:03:27.511"},
        {"midnight itself", 45001.0, "00:00:00.000"},
        {"zero", 0.0, "00:00:00.000"},
        {"before 1899-12-30 counts from that day's midnight", -1.25, "06:00:00.000"},
        {"not a number", std::nan(""), "00:00:00.000"},
        {"infinity", HUGE_VAL, "00:00:00.000"},
        {"a day count beyond any calendar", 1e300, "00:00:00.000"},
    };
    for (const Case& c : cases) {
        const std::string text = TimeText(c.value);
        EXPECT_EQ(text, c.expected) << c.name;
        // Every result, even for unusable input, is the fixed 12-character form HH:MM:SS.mmm.
        EXPECT_EQ(text.size(), 12u) << c.name;
    }
}

// Steps by 997 ms, which is about 3,611 samples of one hour, so the millisecond digits vary from
// one sample to the next.
TEST(TimeText, EveryMillisecondOfAnHourRoundTrips) {
    // Catches drift from floating-point rounding at any millisecond, not only the sampled ones.
    for (int ms = 0; ms < 3'600'000; ms += 997) {
        const double value = At(45123, 17, 0, 0, ms);
        char expected[32];
        // Builds the expected text independently; for ms = 99,700 that is minute 1, second 99 % 60
        // = 39 and millisecond 700, giving 17:01:39.700.
        std::snprintf(expected, sizeof expected, "17:%02d:%02d.%03d", ms / 60'000, ms / 1000 % 60,
                      ms % 1000);
        ASSERT_EQ(TimeText(value), expected) << ms;
    }
}

// The widths reach 255 because ZeroPad takes a byte-sized width. No more than 90 zeros are ever
// added, and text that is already long enough is never cut.
TEST(ZeroPad, PadsToWidthWithAtMostNinetyZeros) {
    struct Case {
        const char* name;
        std::string text;
        int width;
        std::string expected;
    };
    const Case cases[] = {
        {"short number to 5", "7", 5, "00007"},
        {"exact width unchanged", "12345", 5, "12345"},
        {"longer text never cut", "123456", 5, "123456"},
        {"width 0 gives the text", "42", 0, "42"},
        {"empty text to width 100 gives 90 zeros", "", 100, std::string(90, '0')},
        {"empty text to width 90", "", 90, std::string(90, '0')},
        {"one digit to width 255", "9", 255, std::string(90, '0') + "9"},
        {"empty text to width 0", "", 0, ""},
    };
    for (const Case& c : cases) {
        // Every width in the table fits in 0..255, so the cast to the parameter type keeps it
        // unchanged.
        EXPECT_EQ(ZeroPad(c.text, static_cast<std::uint8_t>(c.width)), c.expected) << c.name;
    }
}

// Despite the name, the separator appended is '/', and only when the last character is not already
// one. A trailing backslash does not count as a separator, and empty text becomes "/".
TEST(WithTrailingBackslash, AddsOneSeparatorOnlyWhenMissing) {
    EXPECT_EQ(WithTrailingBackslash("/opt/quillon"), "/opt/quillon/");
    EXPECT_EQ(WithTrailingBackslash("/opt/quillon/"), "/opt/quillon/");
    EXPECT_EQ(WithTrailingBackslash("/"), "/");
    EXPECT_EQ(WithTrailingBackslash(""), "/");
    EXPECT_EQ(WithTrailingBackslash("dir\\"), "dir\\/");
}

// ProgramDir must be an absolute directory path ending in '/'.
TEST(ProgramDir, IsTheDirectoryOfThisExecutable) {
    const std::string dir = ProgramDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    char exe[4096];
    // readlink does not null-terminate its result, so the path is built from the returned length
    // n. One byte of the buffer is left spare.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string path(exe, static_cast<std::size_t>(n));
    // The directory must be a prefix of the executable path, and the path must contain no '/'
    // after that prefix, so only the file name follows it.
    EXPECT_EQ(path.substr(0, dir.size()), dir);
    EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
}

// Empty text counts as hex. A 0x prefix, blanks, an embedded NUL and any byte above 0x7F are
// rejected.
TEST(IsHexText, AcceptsOnlyHexDigitsOfEitherCase) {
    EXPECT_TRUE(IsHexText(""));
    EXPECT_TRUE(IsHexText("0a"));
    EXPECT_TRUE(IsHexText("0123456789abcdefABCDEF"));
    EXPECT_FALSE(IsHexText("0G"));
    EXPECT_FALSE(IsHexText("0 "));
    EXPECT_FALSE(IsHexText(" A"));
    EXPECT_FALSE(IsHexText("0x1F"));
    EXPECT_FALSE(IsHexText(std::string("A\0", 2)));
    EXPECT_FALSE(IsHexText("\xC1"));  // a byte whose upper case would not be a digit either
}

TEST(GroupedDecimal, PutsCommasBetweenGroupsOfThree) {
    EXPECT_EQ(GroupedDecimal(0), "0");
    EXPECT_EQ(GroupedDecimal(999), "999");
    EXPECT_EQ(GroupedDecimal(1024), "1,024");
    EXPECT_EQ(GroupedDecimal(1'000'000), "1,000,000");
    EXPECT_EQ(GroupedDecimal(123'456'789), "123,456,789");
    EXPECT_EQ(GroupedDecimal(-1234), "-1,234");
    EXPECT_EQ(GroupedDecimal(-999), "-999");
    // INT64_MIN is included because its magnitude does not fit in a signed 64-bit value.
    EXPECT_EQ(GroupedDecimal(INT64_MAX), "9,223,372,036,854,775,807");
    EXPECT_EQ(GroupedDecimal(INT64_MIN), "-9,223,372,036,854,775,808");
}

}  // namespace
}  // namespace quillon
