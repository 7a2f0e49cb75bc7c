/*
 * Fixes the exact output of the two JSON writers. encodeJson turns a finished Json value into
 * compact or pretty text, or gives nullopt when some part of the value cannot be written.
 * JsonTextWriter builds the same text through begin, key, value and end calls, and take() hands
 * over the result. The golden table settles the format for encodeJson, and the last test then
 * holds JsonTextWriter to encodeJson, so a change of format has to reach both.
 */
#include "Common/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace Common {
namespace {

// The name becomes the suffix of the generated test name, so it must be unique and hold only
// letters, digits or underscores.
struct WriterCase {
    const char* name;
    Json value;
    const char* compact;
    const char* pretty;
};

class JsonWriterGolden : public ::testing::TestWithParam<WriterCase> {};

TEST_P(JsonWriterGolden, WritesExactText) {
    const WriterCase& c = GetParam();
    EXPECT_EQ(encodeJson(c.value, JsonStyle::compact), std::optional<std::string>(c.compact));
    EXPECT_EQ(encodeJson(c.value, JsonStyle::pretty), std::optional<std::string>(c.pretty));
}

// The keys stand out of order at each level (b before a, d before c, z before y), so the expected
// text shows that sorting reaches nested objects.
const Json nestedDocument = Json::parse(R"({"b":[1,{"d":[],"c":{}}],"a":{"z":null,"y":true}})");

// Keys sort by byte, which puts "Mid" before "alpha". Slashes are escaped by default, while byte
// 7F and non-ASCII text stay raw. The literal after \xFF is split because the following b would
// otherwise be read as another hex digit. The cut-off sequence E2 80 becomes a single U+FFFD, and
// the whole double 12.0 loses its fraction.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriterGolden,
    ::testing::Values(
        WriterCase{"sortedKeys", Json{{"zeta", 1}, {"alpha", 2}, {"Mid", 3}}, R"({"Mid":3,"alpha":2,"zeta":1})",
                   "{\n  \"Mid\" : 3,\n  \"alpha\" : 2,\n  \"zeta\" : 1\n}"},
        WriterCase{"nested", nestedDocument, R"({"a":{"y":true,"z":null},"b":[1,{"c":{},"d":[]}]})",
                   "{\n"
                   "  \"a\" : {\n"
                   "    \"y\" : true,\n"
                   "    \"z\" : null\n"
                   "  },\n"
                   "  \"b\" : [\n"
                   "    1,\n"
                   "    {\n"
                   "      \"c\" : {},\n"
                   "      \"d\" : []\n"
                   "    }\n"
                   "  ]\n"
                   "}"},
        WriterCase{"emptyArray", Json::array(), "[]", "[]"},
        WriterCase{"emptyObject", Json::object(), "{}", "{}"},
        WriterCase{"slash", Json("~/src/app"), R"("~\/src\/app")", R"("~\/src\/app")"},
        WriterCase{"escapes", Json("q\"b\\\b\f\n\r\t\x01\x1f\x7f"), R"("q\"b\\\b\f\n\r\t\u0001\u001f)" "\x7f\"",
                   R"("q\"b\\\b\f\n\r\t\u0001\u001f)" "\x7f\""},
        WriterCase{"nonAsciiRaw", Json("caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x90\xB3"),
                   "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x90\xB3\"", "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x90\xB3\""},
        WriterCase{"illFormedTextRepaired", Json("a\xFF" "b\xE2\x80"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"",
                   "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        WriterCase{"wholeDouble", Json(12.0), "12", "12"},
        WriterCase{"shortestDouble", Json(93.9), "93.9", "93.9"},
        WriterCase{"smallDouble", Json(1e-07), "1e-07", "1e-07"},
        WriterCase{"negativeDouble", Json(-0.5), "-0.5", "-0.5"},
        WriterCase{"int64Min", Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
                   "-9223372036854775808"},
        WriterCase{"uint64Max", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615",
                   "18446744073709551615"},
        WriterCase{"scalars", Json::array({true, false, nullptr, -1, 0}), "[true,false,null,-1,0]",
                   "[\n  true,\n  false,\n  null,\n  -1,\n  0\n]"}),
    [](const ::testing::TestParamInfo<WriterCase>& param) { return std::string(param.param.name); });

TEST(JsonWriter, UnescapedSlashesOnRequest) {
    EXPECT_EQ(encodeJson(Json{{"path", "/a/b"}}, JsonStyle::compact, JsonSlashes::unescaped),
              std::optional<std::string>(R"({"path":"/a/b"})"));
}

TEST(JsonWriter, NonFiniteNumbersFailTheWholeEncode) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        // The bad number sits inside a list, after members that can be written, so a nullopt shows
        // that no partial text comes back and that no null is put in its place.
        const Json document{{"fine", 1}, {"list", Json::array({1, 2, Json(bad)})}};
        EXPECT_EQ(encodeJson(document, JsonStyle::pretty), std::nullopt);
        EXPECT_EQ(encodeJson(document, JsonStyle::compact), std::nullopt);
    }
}

TEST(JsonWriter, BinaryValuesFail) {
    EXPECT_EQ(encodeJson(Json::binary({1, 2}), JsonStyle::compact), std::nullopt);
}

TEST(JsonWriter, DoublesRoundTrip) {
    // The list includes the smallest positive double, 5e-324, and the largest finite one. The
    // comparison is exact, so the text must carry enough digits to restore every bit.
    for (double value : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123456789.125, 1e21, -2.5e-10}) {
        const auto text = encodeJson(Json(value), JsonStyle::compact);
        ASSERT_TRUE(text.has_value());
        // None of the tested values is 0, so if from_chars fails and leaves this variable alone,
        // the comparison below fails too.
        double back = 0;
        std::from_chars(text->data(), text->data() + text->size(), back);
        EXPECT_EQ(back, value) << *text;
    }
}

// A report written row by row reads exactly as the same rows built as a value
// and encoded, in both styles: nesting, empty containers, every scalar kind and
// text that needs escaping or repair.
TEST(JsonTextWriter, PiecewiseTextEqualsTheEncodedValue) {
    // Combines a byte that needs repair with a slash, a quote and a newline that need escapes, so
    // both paths must agree between the writers.
    const std::string broken = std::string("ab\xff") + "/\"\n";
    const Json value = Json::array({
        Json{{"addresses", Json::array({"127.0.0.1", "::1"})}, {"name", broken}, {"owned", true}, {"pid", -4},
             {"port", 8080u}, {"share", 0.25}, {"tags", Json::array()}, {"user", Json::object()}, {"x", nullptr}},
        Json::array(),
    });
    for (const JsonStyle style : {JsonStyle::compact, JsonStyle::pretty}) {
        // The key calls below follow the sorted order in which encodeJson writes members; in
        // another order the two texts could not be expected to match. Each key is followed by
        // exactly one value or container.
        JsonTextWriter out(style);
        out.beginArray();
        out.beginObject();
        out.key("addresses");
        out.beginArray();
        out.value("127.0.0.1");
        out.value(std::string_view("::1"));
        out.endArray();
        out.key("name");
        out.value(std::string_view(broken));
        out.key("owned");
        out.value(true);
        out.key("pid");
        out.value(std::int32_t{-4});
        out.key("port");
        out.value(std::uint16_t{8080});
        out.key("share");
        // The overload for doubles reports whether it wrote anything, because a double may be
        // infinite or NaN.
        EXPECT_TRUE(out.value(0.25));
        out.key("tags");
        out.beginArray();
        out.endArray();
        out.key("user");
        out.beginObject();
        out.endObject();
        out.key("x");
        out.null();
        out.endObject();
        out.beginArray();
        out.endArray();
        out.endArray();
        EXPECT_EQ(out.take(), encodeJson(value, style).value());

        // Infinity is offered first on the emptied writer. If it left any text or a separator
        // behind, the result after the next value would not be exactly 7.
        EXPECT_FALSE(out.value(std::numeric_limits<double>::infinity()));
        out.value(std::uint64_t{7});
        EXPECT_EQ(out.take(), "7") << "a non-finite number writes nothing; take() starts a new document";
    }
}

} // namespace
} // namespace Common
