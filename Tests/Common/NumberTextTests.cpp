/*
 * Checks the conversion of numbers to text and of doubles to whole numbers. fixedText is compared
 * with printf as a reference, which holds while the process runs in the C locale; another test
 * switches to a locale with a decimal comma to show that fixedText, decimalText and byteCountText
 * ignore it. The remaining tables cover integer limits, truncation and the units of byte counts.
 */
#include "Common/NumberText.h"
#include "Common/ByteCountText.h"
#include "Support/LiveRequirement.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace Common {
namespace {

// The longest input, about 1.8e308 with two decimals, needs 309 digits, a point and two more
// digits, so 312 characters fit well within the buffer.
std::string printfFixed(double value, int digits) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

// Sets a process locale for one test and restores the previous one.
class ScopedLocale {
public:
    // The current name is copied into a string before the locale changes, because a later
    // setlocale call may overwrite the text behind the returned pointer.
    explicit ScopedLocale(const char* name) : previous(std::setlocale(LC_ALL, nullptr)) {
        active = std::setlocale(LC_ALL, name) != nullptr;
    }
    // Runs on every way out of the test, including a failed ASSERT, so later tests do not inherit
    // the locale.
    ~ScopedLocale() { std::setlocale(LC_ALL, previous.c_str()); }
    bool active = false;

private:
    std::string previous;
};

TEST(NumberText, FixedTextRoundsLikePrintfInTheCLocale) {
    // Halfway cases follow the exact value of the double: 0.25 is exact and
    // goes to even, 0.35 lies just below and 0.05 just above one half.
    const double values[] = {0.0, -0.0, 0.05, 0.15, 0.25, 0.35, 2.5, 3.5, -2.5, 93.9, 5.212345678,
                             0.999999999, 9.95, 1e21, 123456789.123456789, -0.04, 1.7976931348623157e308};
    for (double value : values) {
        // With 0 digits, 2.5 gives 2 and 3.5 gives 4, as both are exact halves. The sign survives
        // rounding to zero: -0.04 with one digit gives -0.0.
        for (int digits : {0, 1, 2}) {
            EXPECT_EQ(fixedText(value, digits), printfFixed(value, digits)) << value << " with " << digits;
        }
    }
    EXPECT_EQ(fixedText(std::nan(""), 1), "nan");
    EXPECT_EQ(fixedText(-std::numeric_limits<double>::infinity(), 1), "-inf");
}

TEST(NumberText, IgnoresACommaDecimalProcessLocale) {
    ScopedLocale german("de_DE.UTF-8");
    if (!german.active) QV_LIVE_UNAVAILABLE("de_DE.UTF-8 is not generated (scripts/setup makes it)");
    // Proves that the comma is really in use; without it the checks below could pass without
    // showing anything.
    ASSERT_EQ(printfFixed(5.2, 1), "5,2") << "the locale should be in force for printf";
    EXPECT_EQ(fixedText(5.212345678, 1), "5.2");
    EXPECT_EQ(decimalText(std::int64_t{1234567}), "1234567");
    EXPECT_EQ(byteCountText(25'300'000'000ULL), "25.3 GB");
}

TEST(NumberText, DecimalTextHasNoGrouping) {
    // The minimum is written as a subtraction because its magnitude does not fit a signed 64-bit
    // literal before the minus is applied.
    EXPECT_EQ(decimalText(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
    EXPECT_EQ(decimalText(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
    EXPECT_EQ(decimalText(std::uint16_t{65535}), "65535");
    EXPECT_EQ(decimalText(std::int32_t{-7}), "-7");
}

TEST(NumberText, TruncatesTowardZeroWithinTheSigned64BitRange) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // NaN and both infinities give 0, whereas finite values beyond the range clamp to the nearest
    // limit. 9223372036854775808.0 is 2 to the power 63 and clamps; 9223372036854774784.0 is the
    // next lower double and converts exactly.
    const struct {
        double value;
        std::int64_t whole;
    } cases[] = {{93.9, 93},
                 {99.999, 99},
                 {-0.5, 0},
                 {-93.9, -93},
                 {std::nan(""), 0},
                 {std::numeric_limits<double>::infinity(), 0},
                 {-std::numeric_limits<double>::infinity(), 0},
                 {1e300, max},
                 {9223372036854775808.0, max},
                 {9223372036854774784.0, 9223372036854774784LL},
                 {-1e300, min}};
    for (const auto& c : cases) EXPECT_EQ(truncatedToInt64(c.value), c.whole) << c.value;
}

TEST(ByteCountText, OneTableOfUnitsAndDigits) {
    // Units step by 1000, with no decimals for KB, up to one for MB and up to two from GB on, and
    // trailing zeros are dropped. Rounding can move to the next unit: 999,499 stays 999 KB, but
    // 999,999 would round to 1000 KB and so reads 1 MB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'550'000, "1.6 MB"},
        {999'949'999, "999.9 MB"},
        {999'999'999, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {5'212'345'678, "5.21 GB"},
        {25'300'000'000, "25.3 GB"},
        {20'000'000'001, "20 GB"},
        {1'000'000'000'000, "1 TB"},
        {2'500'000'000'000'000, "2.5 PB"},
        {9'223'372'036'854'775'807, "9.22 EB"},
        {18'446'744'073'709'551'615ULL, "18.45 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
}

} // namespace
} // namespace Common
