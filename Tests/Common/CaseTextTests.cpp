/*
 * Pins the exact text that caseText and quotedText produce. caseText takes a case name followed by
 * values, plain or wrapped with labeled, and quotedText turns text into a quoted literal with
 * escapes. Both tests hold their inputs and full expected strings in a table and compare row by
 * row, so one wrong row does not hide the others.
 */
#include "Common/CaseText.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace Common {
namespace {

TEST(CaseText, CaseNameWithItsValues) {
    const std::vector<std::string> ids{"0123abcd", "4567ef"};
    const std::string name = "default";
    struct Case {
        std::string text;
        const char* expected;
    };
    // A name without values gets no parentheses, while an empty vector still prints as []. Text is
    // quoted and escaped, numbers and booleans stay bare, and CaseValue::verbatim nests an already
    // formatted case without quoting it again.
    const Case cases[] = {
        {caseText("orbstack"), "orbstack"},
        {caseText("connectFailed", std::int32_t{2}), "connectFailed(2)"},
        {caseText("ioFailed", 35), "ioFailed(35)"},
        {caseText("http", labeled("status", std::int64_t{404})), "http(status: 404)"},
        {caseText("malformed", "no header end"), "malformed(\"no header end\")"},
        {caseText("decoding", std::string("\"Id\": expected a string")), R"(decoding("\"Id\": expected a string"))"},
        {caseText("colima", labeled("profile", name)), R"(colima(profile: "default"))"},
        {caseText("context", labeled("name", std::string_view("desktop-linux"))), R"(context(name: "desktop-linux"))"},
        {caseText("removeStoppedContainers", labeled("ids", ids)),
         R"(removeStoppedContainers(ids: ["0123abcd", "4567ef"]))"},
        {caseText("removeDanglingImages", labeled("ids", std::vector<std::string>{})), "removeDanglingImages(ids: [])"},
        {caseText("pair", -1, labeled("flag", true)), "pair(-1, flag: true)"},
        {caseText("wrapped", CaseValue::verbatim(caseText("ioFailed", 11))), "wrapped(ioFailed(11))"},
        {caseText("list", std::vector<std::uint64_t>{1, 18446744073709551615ULL}), "list([1, 18446744073709551615])"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(QuotedText, EscapesLikeATextLiteral) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // The explicit length 4 keeps the leading NUL, which would otherwise end the string at once.
    // Control characters without a short escape become two uppercase hex digits in braces, and the
    // lone byte FF becomes U+FFFD.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"a\"b\\c'd", R"("a\"b\\c\'d")"},
        {std::string("\0\t\n\r", 4), R"("\0\t\n\r")"},
        {"\x01\x1b\x7f", R"("\u{01}\u{1B}\u{7F}")"},
        {"/Users/ann/caf\xC3\xA9", "\"/Users/ann/caf\xC3\xA9\""},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quotedText(c.text), c.expected) << c.text;
}

} // namespace
} // namespace Common
