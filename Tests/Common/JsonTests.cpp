/*
 * Checks how JSON text is parsed and how its values are converted to C++ types. parseJson either
 * accepts one whole document or returns an error, and most tests then pass its result to jsonAs,
 * or to the keyed readers jsonRequired, jsonDefaulted and jsonOptional. The keyed readers differ
 * in how they treat an absent or null key, but a present value of the wrong type is an error in
 * all three. Conversions are strict: text is not read as a number, and a number is not read as a
 * boolean.
 */
#include "Common/Json.h"

#include <string>

#include <gtest/gtest.h>

namespace Common {
namespace {

// Records a parse failure without stopping the test and goes on with a default Json. ASSERT_TRUE
// cannot be used here because it needs a function that returns void.
Json parsed(std::string_view text) {
    auto value = parseJson(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json());
}

TEST(ParseJson, ReadsAWholeDocument) {
    const Json document = parsed(R"({"Id":"abc","Ports":[{"PrivatePort":80}],"Size":-1})");
    EXPECT_EQ(document["Id"], "abc");
    EXPECT_EQ(document["Ports"][0]["PrivatePort"], 80);
}

TEST(ParseJson, RefusesBrokenAndTrailingText) {
    // Two kinds of failure are mixed here. The texts ending in x and in a doubled bracket begin
    // with a complete value, so they fail only because the rest is also examined. The quoted FF
    // byte is well-formed JSON apart from its encoding, so invalid UTF-8 is refused too.
    for (std::string_view text : {"", "{", R"({"a":1} x)", "[1,]", "{'a':1}", "\"\xFF\"", "nul", "[1]]"}) {
        EXPECT_FALSE(parseJson(text).has_value()) << text;
    }
}

TEST(ParseJson, TenThousandNestedArraysAreRefusedCleanly) {
    // The brackets balance, so the only reason to refuse this text is its depth. The refusal has
    // to arrive as an ordinary error with a message, not as a stack overflow.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    auto value = parseJson(deep);
    ASSERT_FALSE(value.has_value());
    EXPECT_FALSE(value.error().message.empty());
    // Unbalanced and inside objects alike.
    EXPECT_FALSE(parseJson(std::string(10000, '[')).has_value());
    std::string objects;
    // Each round opens an object and leaves its value pending, so the text ends 10000 levels deep
    // with nothing closed.
    for (int i = 0; i < 10000; ++i) objects += R"({"a":)";
    EXPECT_FALSE(parseJson(objects).has_value());
}

TEST(ParseJson, DepthLimitCountsOnlyRealNesting) {
    // The second argument is the greatest nesting accepted. Three arrays pass with 3 and fail with
    // 2; the number inside them adds no level.
    EXPECT_TRUE(parseJson("[[[1]]]", 3).has_value());
    EXPECT_FALSE(parseJson("[[[1]]]", 2).has_value());
    // Brackets inside strings, also after an escaped quote, are text.
    EXPECT_TRUE(parseJson(R"(["[[[[", "\"{{{{"])", 1).has_value());
}

TEST(JsonRequired, MissingNullAndWrongTypeFail) {
    const Json object = parsed(R"({"name":"web","none":null,"count":3})");
    EXPECT_EQ(jsonRequired<std::string>(object, "name"), "web");
    EXPECT_FALSE(jsonRequired<std::string>(object, "absent").has_value());
    EXPECT_FALSE(jsonRequired<std::string>(object, "none").has_value());
    EXPECT_FALSE(jsonRequired<std::string>(object, "count").has_value());
    EXPECT_FALSE(jsonRequired<std::string>(parsed("[1]"), "name").has_value());
    // The error text has to contain the key, so that a caller reading several fields can tell
    // which one failed.
    EXPECT_NE(jsonRequired<std::string>(object, "absent").error().message.find("absent"), std::string::npos);
}

// The fallback replaces only an absent or null key. A value that is present but of another type
// stays an error, so the number 1 does not count as true and "yes" does not quietly become the
// fallback.
TEST(JsonDefaulted, AbsentOrNullGivesFallbackWrongTypeFails) {
    const Json object = parsed(R"({"flag":true,"none":null,"text":"yes","number":1})");
    EXPECT_EQ(jsonDefaulted<bool>(object, "flag", false), true);
    EXPECT_EQ(jsonDefaulted<bool>(object, "absent", true), true);
    EXPECT_EQ(jsonDefaulted<bool>(object, "none", true), true);
    EXPECT_FALSE(jsonDefaulted<bool>(object, "text", false).has_value());
    EXPECT_FALSE(jsonDefaulted<bool>(object, "number", false).has_value());
    EXPECT_FALSE(jsonDefaulted<std::int64_t>(object, "text", -1).has_value());
}

TEST(JsonOptional, AbsentOrNullIsNulloptWrongTypeFails) {
    const Json object = parsed(R"({"size":5,"none":null,"text":"5"})");
    // There are two layers here: value() unwraps the outer result, which carries a type error, and
    // the inner optional tells a present number from an absent or null one.
    EXPECT_EQ(jsonOptional<std::int64_t>(object, "size").value(), std::optional<std::int64_t>(5));
    EXPECT_EQ(jsonOptional<std::int64_t>(object, "absent").value(), std::nullopt);
    EXPECT_EQ(jsonOptional<std::int64_t>(object, "none").value(), std::nullopt);
    EXPECT_FALSE(jsonOptional<std::int64_t>(object, "text").has_value());
}

// One JSON text with the result expected for each integer type; nullopt means that the conversion
// to that type must fail.
struct NumberCase {
    const char* text;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
    std::optional<std::int32_t> asInt32;
    std::optional<std::uint16_t> asUInt16;
};

class JsonIntegers : public ::testing::TestWithParam<NumberCase> {};

// Drops the error and keeps only success or failure, so that a conversion can be compared directly
// with a column of the table.
template <class T>
std::optional<T> converted(const Json& value) {
    auto result = jsonAs<T>(value);
    return result ? std::optional<T>(*result) : std::nullopt;
}

TEST_P(JsonIntegers, WholeNumbersWithinRangeOnly) {
    const NumberCase& c = GetParam();
    const Json value = parsed(c.text);
    EXPECT_EQ(converted<std::int64_t>(value), c.asInt64) << c.text;
    EXPECT_EQ(converted<std::uint64_t>(value), c.asUInt64) << c.text;
    EXPECT_EQ(converted<std::int32_t>(value), c.asInt32) << c.text;
    EXPECT_EQ(converted<std::uint16_t>(value), c.asUInt16) << c.text;
}

using I = std::int64_t;
using U = std::uint64_t;
constexpr auto none = std::nullopt;

// The value decides, not the spelling: 5.0 and 5e0 are the integer 5, and -0.0 is 0 even for
// unsigned types. Several rows sit one past a limit: 65536 for 16 unsigned bits, 2147483648 for 32
// signed bits, 9223372036854775808 for 64 signed bits and 18446744073709551616 for 64 unsigned
// bits. 1e19 lies between the last two limits, so only the unsigned 64-bit type takes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonIntegers,
    ::testing::Values(NumberCase{"5", I{5}, U{5}, 5, 5},
                      NumberCase{"5.0", I{5}, U{5}, 5, 5},
                      NumberCase{"5e0", I{5}, U{5}, 5, 5},
                      NumberCase{"-0.0", I{0}, U{0}, 0, 0},
                      NumberCase{"5.5", none, none, none, none},
                      NumberCase{"-1", I{-1}, none, -1, none},
                      NumberCase{"-1.0", I{-1}, none, -1, none},
                      NumberCase{"65536", I{65536}, U{65536}, 65536, none},
                      NumberCase{"2147483648", I{2147483648}, U{2147483648}, none, none},
                      NumberCase{"-2147483648", I{-2147483648}, none, std::numeric_limits<std::int32_t>::min(), none},
                      NumberCase{"9223372036854775807", std::numeric_limits<I>::max(), U{9223372036854775807}, none,
                                 none},
                      NumberCase{"9223372036854775808", none, U{9223372036854775808ULL}, none, none},
                      NumberCase{"18446744073709551615", none, std::numeric_limits<U>::max(), none, none},
                      NumberCase{"18446744073709551616", none, none, none, none},
                      NumberCase{"1e19", none, U{10000000000000000000ULL}, none, none},
                      NumberCase{"1e300", none, none, none, none},
                      NumberCase{"true", none, none, none, none},
                      NumberCase{"\"5\"", none, none, none, none},
                      NumberCase{"null", none, none, none, none}));

TEST(JsonAs, BooleansAreOnlyTrueAndFalse) {
    EXPECT_EQ(jsonAs<bool>(Json(true)), true);
    EXPECT_EQ(jsonAs<bool>(Json(false)), false);
    for (std::string_view text : {"0", "1", "\"true\"", "null", "[]"}) {
        EXPECT_FALSE(jsonAs<bool>(parsed(text)).has_value()) << text;
    }
}

TEST(JsonAs, DoublesTakeAnyNumberOnly) {
    EXPECT_EQ(jsonAs<double>(parsed("93.9")), 93.9);
    EXPECT_EQ(jsonAs<double>(parsed("-3")), -3.0);
    // This integer has no exact double, so the literal and the converted value both round to 2 to
    // the power 64.
    EXPECT_EQ(jsonAs<double>(parsed("18446744073709551615")), 18446744073709551615.0);
    EXPECT_FALSE(jsonAs<double>(parsed("\"1\"")).has_value());
    EXPECT_FALSE(jsonAs<double>(parsed("false")).has_value());
}

TEST(JsonAs, ContainersFailWholeOnOneBadElement) {
    EXPECT_EQ(jsonAs<std::vector<std::string>>(parsed(R"(["/web","/db"])")),
              (std::vector<std::string>{"/web", "/db"}));
    auto bad = jsonAs<std::vector<std::string>>(parsed(R"(["/web",7])"));
    ASSERT_FALSE(bad.has_value());
    // The message carries the zero-based index of the bad element, here the 7 after "/web".
    EXPECT_NE(bad.error().message.find("[1]"), std::string::npos) << bad.error().message;
    EXPECT_FALSE(jsonAs<std::vector<std::string>>(parsed(R"({"a":"b"})")).has_value());
    EXPECT_EQ(jsonAs<std::vector<std::int64_t>>(parsed("[]")), std::vector<std::int64_t>{});

    EXPECT_EQ((jsonAs<std::map<std::string, std::string>>(parsed(R"({"a":"1","b":"2"})"))),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_FALSE((jsonAs<std::map<std::string, std::string>>(parsed(R"({"a":"1","b":2})"))).has_value());
}

TEST(JsonAs, NestedRequiredKeys) {
    const Json inspect = parsed(R"({"State":{"Status":"running"}})");
    auto state = jsonRequired<Json>(inspect, "State");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(jsonRequired<std::string>(*state, "Status"), "running");
    // Null counts as missing even when the requested type is Json itself, which could otherwise
    // hold a null.
    EXPECT_FALSE(jsonRequired<Json>(parsed(R"({"State":null})"), "State").has_value());
    EXPECT_FALSE(jsonRequired<std::string>(parsed(R"({"State":{}})")["State"], "Status").has_value());
}

TEST(JsonExpect, ObjectAndArray) {
    EXPECT_TRUE(jsonExpectObject(parsed("{}")).has_value());
    EXPECT_FALSE(jsonExpectObject(parsed("[]")).has_value());
    EXPECT_TRUE(jsonExpectArray(parsed("[]")).has_value());
    EXPECT_FALSE(jsonExpectArray(parsed("null")).has_value());
}

} // namespace
} // namespace Common
