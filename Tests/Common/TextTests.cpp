/*
 * Checks the text helpers: UTF-8 repair and validation, splitting into lines, trimming, and
 * cutting to a number of characters. Tables of cases feed the parameterised tests, and each row's
 * name becomes part of the test's name, so names must be unique within a table and hold letters,
 * digits or underscores. Decoding is checked twice: hand-written rows state the replacement rule,
 * then random bytes compare the result with ICU's. Expected texts are mostly spelled as raw bytes,
 * so a failure shows the exact encoding.
 */
#include "Common/Text.h"

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

namespace Common {
namespace {

// A macro rather than a constant, so that it joins neighbouring literals: "a" FFFD "z" becomes one
// string of five bytes.
#define FFFD "\xEF\xBF\xBD"

struct DecodeCase {
    const char* name;
    // A std::string can hold NUL bytes if built with a length; from the bare literal "a\0b" it
    // would stop after the "a".
    std::string bytes;
    std::string decoded;
};

class DecodeUTF8 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUTF8, ReplacesEachMaximalIllFormedSubsequenceOnce) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decodeUTF8(c.bytes), c.decoded);
    // Valid text is exactly the text that decoding leaves unchanged, so each row checks the
    // validator too without a column of its own.
    EXPECT_EQ(isValidUTF8(c.bytes), c.bytes == c.decoded);
    EXPECT_TRUE(isValidUTF8(decodeUTF8(c.bytes)));
}

// One mark stands for the longest run that could still begin a character. E2 82 begins a
// three-byte character, so it gives one mark; in E0 80 AF the 80 may not follow E0, so all three
// bytes are replaced singly. The standard's example groups as F1 80 80, E1 80 and C2: three marks
// before the "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUTF8,
    ::testing::Values(
        DecodeCase{"empty", "", ""},
        DecodeCase{"ascii", "node server.js", "node server.js"},
        DecodeCase{"nulKept", std::string("a\0b", 3), std::string("a\0b", 3)},
        DecodeCase{"wellFormedAllLengths", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\xB3\xF4\x8F\xBF\xBF",
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\xB3\xF4\x8F\xBF\xBF"},
        DecodeCase{"loneContinuation", "a\x80z", "a" FFFD "z"},
        DecodeCase{"twoContinuations", "\x80\xBF", FFFD FFFD},
        DecodeCase{"truncatedTwoByteAtEnd", "ab\xC3", "ab" FFFD},
        DecodeCase{"truncatedThreeByteAtEnd", "\xE2\x82", FFFD},
        DecodeCase{"truncatedThreeByteBeforeAscii", "\xE2\x82x", FFFD "x"},
        DecodeCase{"truncatedFourByte", "\xF0\x9F\x90 ", FFFD " "},
        DecodeCase{"truncatedThenLead", "\xE2\x82\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},
        DecodeCase{"overlongTwoByte", "\xC0\xAF", FFFD FFFD},
        DecodeCase{"overlongC1", "\xC1\xBF", FFFD FFFD},
        DecodeCase{"overlongThreeByte", "\xE0\x80\xAF", FFFD FFFD FFFD},
        DecodeCase{"overlongFourByte", "\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
        DecodeCase{"highSurrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
        DecodeCase{"lowSurrogate", "\xED\xBF\xBF", FFFD FFFD FFFD},
        DecodeCase{"lastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        DecodeCase{"aboveMaximum", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
        DecodeCase{"invalidLeads", "\xF5\xF8\xFE\xFF", FFFD FFFD FFFD FFFD},
        // The example of the Unicode standard, section 3.9 (U+FFFD substitution).
        DecodeCase{"standardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

// ICU's conversion follows the same rule: random bytes decode alike.
std::string decodeWithICU(const std::string& bytes) {
    // UTF-16 needs no more units than the input has bytes: one byte gives at most one unit, four
    // bytes give two. The extra unit holds the terminator and keeps the buffer non-empty for empty
    // input.
    std::vector<UChar> utf16(bytes.size() + 1);
    int32_t length16 = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length16, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units, so this size suffices. A single bad byte shows the growth: one unit, three bytes.
    std::string utf8(static_cast<std::size_t>(length16) * 3 + 1, '\0');
    int32_t length8 = 0;
    // ICU functions do nothing when handed a failed status, so the second call starts from a fresh
    // one.
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length8, utf16.data(), length16, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    utf8.resize(static_cast<std::size_t>(length8));
    return utf8;
}

TEST(DecodeUTF8Random, AgreesWithICU) {
    // The fixed seed repeats the same inputs on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20261214);
    // Bytes drawn mostly from the interesting ranges: leads, continuations, ASCII.
    const std::vector<unsigned char> alphabet{0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                              0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    // Both bounds are inclusive, hence the size less one; the length below can therefore be 0,
    // which covers empty input.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (std::size_t i = length(random); i > 0; --i) bytes += static_cast<char>(alphabet[pick(random)]);
        // Stops at the first disagreement and prints the bytes escaped, since they may not be
        // printable.
        ASSERT_EQ(decodeUTF8(bytes), decodeWithICU(bytes)) << ::testing::PrintToString(bytes);
    }
}

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

class SplitLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SplitLines, BreaksAtEveryNewlineAndDropsEmptyLines) {
    EXPECT_EQ(splitLines(GetParam().text), GetParam().lines);
}

// Literals are split before "b" and "c" because a hex escape swallows every hex digit after it:
// "\x85b" would be one oversized escape. The near misses share their first bytes with real breaks,
// C2 with C2 85 and E2 80 with E2 80 A8, so a splitter must compare the whole sequence. A line
// holding just a tab is not empty and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLines,
    ::testing::Values(LinesCase{"empty", "", {}},
                      LinesCase{"onlyBreaks", "\n\r\n\r\v\f", {}},
                      LinesCase{"noBreak", "one", {"one"}},
                      LinesCase{"lineFeed", "a\nb\n", {"a", "b"}},
                      LinesCase{"carriageReturn", "a\rb", {"a", "b"}},
                      LinesCase{"crlfIsOneBreak", "a\r\nb\r\n", {"a", "b"}},
                      LinesCase{"verticalTab", "a\vb", {"a", "b"}},
                      LinesCase{"formFeed", "a\fb", {"a", "b"}},
                      LinesCase{"nextLine", "a\xC2\x85" "b", {"a", "b"}},
                      LinesCase{"lineSeparator", "a\xE2\x80\xA8" "b", {"a", "b"}},
                      LinesCase{"paragraphSeparator", "a\xE2\x80\xA9" "b", {"a", "b"}},
                      LinesCase{"emptyLinesDropped", "\n\na\n\n\nb\n\n", {"a", "b"}},
                      LinesCase{"blanksKept", "  a \n\t\n", {"  a ", "\t"}},
                      LinesCase{"nearMissesAreText", "a\xC2\xA0" "b\xE2\x80\xAA" "c", {"a\xC2\xA0" "b\xE2\x80\xAA" "c"}}),
    [](const ::testing::TestParamInfo<LinesCase>& param) { return std::string(param.param.name); });

struct TrimCase {
    const char* name;
    std::string text;
    // Here spaces and tabs go, while line ends and other Unicode spaces stay.
    std::string blanksTrimmed;
    // The widest set: line ends, U+0085 and the Unicode separators go as well.
    std::string whitespaceTrimmed;
    // Spaces, tabs and Unicode space separators go; line ends, U+2028 and U+2029 stay.
    std::string spaceSeparatorsTrimmed;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

// One text goes through all three functions, so a row shows where their sets differ.
TEST_P(Trim, TrimsItsOwnSet) {
    EXPECT_EQ(trimBlanks(GetParam().text), GetParam().blanksTrimmed);
    EXPECT_EQ(trimWhitespaceAndNewlines(GetParam().text), GetParam().whitespaceTrimmed);
    EXPECT_EQ(trimSpaceSeparators(GetParam().text), GetParam().spaceSeparatorsTrimmed);
}

// Trimming stops at the first character outside the set: in "lineEnds" the leading \r shields the
// space behind it from trimBlanks. Ill-formed bytes shield in the same way and come back
// unrepaired.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    ::testing::Values(
        TrimCase{"empty", "", "", "", ""},
        TrimCase{"nothingToTrim", "a b", "a b", "a b", "a b"},
        TrimCase{"blanksAndTabs", " \t a b\t ", "a b", "a b", "a b"},
        TrimCase{"onlyBlanks", " \t ", "", "", ""},
        TrimCase{"lineEnds", "\r\n a \n\v\f", "\r\n a \n\v\f", "a", "\r\n a \n\v\f"},
        TrimCase{"nextLine", "\xC2\x85" "a\xC2\x85", "\xC2\x85" "a\xC2\x85", "a", "\xC2\x85" "a\xC2\x85"},
        // U+00A0 no-break space, U+3000 ideographic space (Zs), U+2028, U+2029 (Zl, Zp).
        TrimCase{"zCategory", "\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\xA8\xE2\x80\xA9",
                 "\xC2\xA0\xE3\x80\x80" "a b\xE2\x80\xA8\xE2\x80\xA9", "a b", "a b\xE2\x80\xA8\xE2\x80\xA9"},
        // U+200B zero width space is a format character, not Z; NUL is not trimmed.
        TrimCase{"notWhitespace", std::string("\xE2\x80\x8B" "a\0", 5), std::string("\xE2\x80\x8B" "a\0", 5),
                 std::string("\xE2\x80\x8B" "a\0", 5), std::string("\xE2\x80\x8B" "a\0", 5)},
        TrimCase{"illFormedBytesStay", "\xFF a \xC3", "\xFF a \xC3", "\xFF a \xC3", "\xFF a \xC3"}),
    [](const ::testing::TestParamInfo<TrimCase>& param) { return std::string(param.param.name); });

// The count is neither bytes nor code points: two accented letters of two code points each are
// kept as six bytes for a count of 2. A repaired byte counts as one character, so "ab\xff" fits
// into 3.
TEST(PrefixCharacters, CutsBetweenUserPerceivedCharacters) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases{
        {"0123456789abcdef", 12, "0123456789ab"},
        {"short", 12, "short"},
        {"", 3, ""},
        {"\u00e9t\u00e9", 2, "\u00e9t"},               // two-byte characters stay whole
        {"e\u0301e\u0301x", 2, "e\u0301e\u0301"},     // a letter and its combining accent are one character
        {"\U0001F600\U0001F600", 1, "\U0001F600"},     // four-byte characters
        {"ab\xff", 3, "ab" FFFD},                       // invalid bytes are repaired first
    };
    for (const auto& [text, count, prefix] : cases) EXPECT_EQ(prefixCharacters(text, count), prefix) << text;
}

} // namespace
} // namespace Common
