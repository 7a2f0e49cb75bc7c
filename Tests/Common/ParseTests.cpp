/*
 * Covers small text helpers: strict digit parsing, splitting at blanks, lowercasing and hash
 * combination. The parsers accept a text only as a whole and return nullopt for stray characters
 * or values out of range, so a caller never receives a partly read number.
 */
#include "Common/CaseMapping.h"
#include "Common/Hashing.h"
#include "Common/Parse.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Common {
namespace {

TEST(ParseDigits, WholeTextsOfDigitsOnly) {
    EXPECT_EQ(parseDigits<std::int32_t>("4242"), 4242);
    EXPECT_EQ(parseDigits<std::uint16_t>("1F90", 16), 0x1F90);
    EXPECT_EQ(parseDigits<std::uint16_t>("1f90", 16), 0x1F90);
    EXPECT_EQ(parseDigits<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    // Signs, blanks and the 0x prefix are refused as non-digits; only the last text consists of
    // digits alone and fails because it exceeds 32 bits.
    for (const char* bad : {"", "-1", "+1", " 1", "1 ", "1a", "0x10", "99999999999"}) {
        EXPECT_EQ(parseDigits<std::int32_t>(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parseDigits<std::uint16_t>("1G", 16), std::nullopt);
    EXPECT_EQ(parseDigits<std::uint16_t>("10000", 16), std::nullopt); // out of range
}

TEST(ParseSignedDigits, AnOptionalSignThenDigitsOnly) {
    EXPECT_EQ(parseSignedDigits<std::int32_t>("-42"), -42);
    EXPECT_EQ(parseSignedDigits<std::int32_t>("+42"), 42);
    EXPECT_EQ(parseSignedDigits<std::int32_t>("-2147483648"), INT32_MIN);
    // The negative range reaches one further than the positive one. These hex digits mean 2 to the
    // power 63, which fits with a minus and is refused without it at the end of this test.
    EXPECT_EQ(parseSignedDigits<std::int64_t>("-8000000000000000", 16), INT64_MIN);
    EXPECT_EQ(parseSignedDigits<std::int64_t>("7fffffffffffffff", 16), INT64_MAX);
    for (const char* bad : {"", "-", "+", "--1", "+-1", " 1", "1 ", "2147483648", "-2147483649", "0x10"}) {
        EXPECT_EQ(parseSignedDigits<std::int32_t>(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parseSignedDigits<std::int64_t>("8000000000000000", 16), std::nullopt);
}

TEST(SplitBlanks, RunsOfSpacesAndTabsSeparate) {
    EXPECT_EQ(splitBlanks("  a \t bb\tc  "), (std::vector<std::string_view>{"a", "bb", "c"}));
    EXPECT_TRUE(splitBlanks(" \t ").empty());
    EXPECT_EQ(splitBlanks("a\nb"), (std::vector<std::string_view>{"a\nb"})); // line ends are no blanks
}

TEST(Lowercased, UnicodeFullMappingWithAnASCIIFastPath) {
    EXPECT_EQ(lowercased("Content-Length"), "content-length");
    EXPECT_EQ(lowercased("\u00c9COLE"), "\u00e9cole");
    EXPECT_EQ(lowercased("\u0130"), "i\u0307"); // a full mapping, not one character for one
    // The ill-formed byte is replaced by U+FFFD, and the letter before it is still lowercased.
    EXPECT_EQ(lowercased("A\xff"), "a\xEF\xBF\xBD");
}

TEST(HashCombine, OrderMatters) {
    std::size_t ab = 0;
    // Each call folds a value into the running seed, so the second result depends on the first.
    // Only inequality is checked, because std::hash values differ between standard libraries.
    hashCombine(ab, std::string("a"));
    hashCombine(ab, std::string("b"));
    std::size_t ba = 0;
    hashCombine(ba, std::string("b"));
    hashCombine(ba, std::string("a"));
    EXPECT_NE(ab, ba);
}

} // namespace
} // namespace Common
