#include "Common/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace Common {
namespace {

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

const Json nestedDocument = Json::parse(R"({"b":[1,{"d":[],"c":{}}],"a":{"z":null,"y":true}})");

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
        const Json document{{"fine", 1}, {"list", Json::array({1, 2, Json(bad)})}};
        EXPECT_EQ(encodeJson(document, JsonStyle::pretty), std::nullopt);
        EXPECT_EQ(encodeJson(document, JsonStyle::compact), std::nullopt);
    }
}

TEST(JsonWriter, BinaryValuesFail) {
    EXPECT_EQ(encodeJson(Json::binary({1, 2}), JsonStyle::compact), std::nullopt);
}

TEST(JsonWriter, DoublesRoundTrip) {
    for (double value : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123456789.125, 1e21, -2.5e-10}) {
        const auto text = encodeJson(Json(value), JsonStyle::compact);
        ASSERT_TRUE(text.has_value());
        double back = 0;
        std::from_chars(text->data(), text->data() + text->size(), back);
        EXPECT_EQ(back, value) << *text;
    }
}

} // namespace
} // namespace Common
