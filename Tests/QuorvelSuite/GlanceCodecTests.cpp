/*
 * Checks the glance record codec in both directions: bytes plus a file name become a read result,
 * and a record becomes bytes or a refusal. Small builders make JSON text from a valid base, so a
 * table row names just the keys it changes. Decode results are compared whole, as valid, invalid
 * with an exact reason, or skipped with a contract number, so the wording of the reasons is under
 * test too. The encode tests compare bytes and reasons the same way, and the last test calls the
 * shared text rule directly with its own field name and bounds.
 */
#include "QuorvelSuite/GlanceCodec.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QuorvelSuite {
namespace {

using Result = GlanceReadResult;

// A record file from the valid base with some keys replaced (raw JSON text)
// or removed (an empty text).
std::string file(const std::map<std::string, std::string>& changes = {}) {
    // The values are raw JSON, so a text carries its own quotes and a number has none. These
    // defaults must describe the same record as baseRecord() below (vardle, not hosting, running,
    // at 1000, ttl 30, ok, no metrics), or the rows that expect a valid result fail.
    std::map<std::string, std::string> keys{
        {"app", R"("vardle")"}, {"at", "1000"},         {"contract", "1"}, {"hosting", "false"},
        {"level", R"("ok")"},   {"metrics", "[]"},      {"state", R"("running")"}, {"ttl", "30"},
    };
    // A key outside the base is added, as the "extra" row needs. An empty text stays in the map
    // for now and is dropped by the loop below.
    for (const auto& [key, value] : changes) keys[key] = value;
    std::string text = "{";
    for (const auto& [key, value] : keys) {
        // Skipping before the comma is written keeps a removed key from leaving a stray comma
        // behind.
        if (value.empty()) continue;
        // A size above 1 means that something already follows the opening brace. Testing the text
        // and not the position keeps the JSON well formed even when "app", the first key in map
        // order, is removed.
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":" + value;
    }
    return text + '}';
}

// A metrics array of one metric from the valid base with keys replaced or removed.
std::string metric(const std::map<std::string, std::string>& changes = {}) {
    // The result is a bare object, which callers wrap with metrics() to get the array. The
    // defaults match GlanceMetric("servers", "Servers", 3.0, "", ok), the metric expected by the
    // row with extra keys. The default unit is two quote characters, a present but empty JSON
    // string, whereas changing it to an empty text removes the key.
    std::map<std::string, std::string> keys{
        {"id", R"("servers")"}, {"label", R"("Servers")"}, {"level", R"("ok")"}, {"unit", R"("")"}, {"value", "3"},
    };
    for (const auto& [key, value] : changes) keys[key] = value;
    std::string text = "{";
    for (const auto& [key, value] : keys) {
        if (value.empty()) continue;
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":" + value;
    }
    return text + '}';
}

// Joins raw elements into a JSON array; with no elements the result is "[]".
std::string metrics(const std::vector<std::string>& elements) {
    std::string text = "[";
    // The parentheses matter: without them the element would belong to the else branch alone, and
    // each element after the first would shrink to a bare comma.
    for (const auto& element : elements) text += (text.size() > 1 ? "," : "") + element;
    return text + ']';
}

// The typed twin of file(), used as the expected decode result and as the valid start for encode
// cases. The ttl is a parameter so that a case can break that limit alone.
GlanceRecord baseRecord(std::vector<GlanceMetric> metrics = {}, std::int64_t ttl = 30) {
    return GlanceRecord(SuiteApp::vardle, false, GlanceState::running, 1000, ttl, GlanceLevel::ok, std::move(metrics));
}

TEST(GlanceCodecDecode, ReasonsInOrder) {
    const Result valid = Result::valid(baseRecord());
    const auto invalid = [](const char* reason) { return Result::invalid(reason); };
    // Trailing spaces are legal JSON whitespace, so the padding changes the size and not the
    // content. The subtraction is unsigned: the base text must stay at or below 2,048 bytes, or
    // the count wraps around.
    const std::string padded2048 = file() + std::string(2048 - file().size(), ' ');
    // The ids differ so that the number of metrics is the only broken rule; equal ids would break
    // the uniqueness rule as well.
    const std::string fiveMetrics =
        metrics({metric({{"id", R"("a")"}}), metric({{"id", R"("b")"}}), metric({{"id", R"("c")"}}),
                 metric({{"id", R"("d")"}}), metric({{"id", R"("e")"}})});
    // Rows with several problems fix the order of the checks. 2,049 opening braces are also broken
    // JSON, yet the size is reported; a contract of 2 is skipped however bad the other keys are; a
    // metric without a label is reported before a ttl of 61. Uniqueness of ids comes after the
    // problems of all single metrics, so a bad unit between two equal ids wins over the
    // repetition.
    const struct {
        const char* name;
        // Number spelling matters in several rows. 1.0 and 1e0 both count as contract 1, while 1.5
        // and 10^15 are refused. 1e400 is beyond the range of a double and is expected to fail as
        // JSON, but 1e300 still fits and reaches the ttl range check. In the raw strings a
        // backslash survives into the JSON, so "a\tb" there is a JSON escape that becomes a tab
        // only on parsing.
        std::string bytes;
        Result expected;
    } cases[] = {
        {"exactly 2,048 bytes", padded2048, valid},
        {"2,049 bytes", padded2048 + " ", invalid("size: at most 2,048 bytes")},
        {"2,049 bytes of garbage", std::string(2049, '{'), invalid("size: at most 2,048 bytes")},
        {"empty", "", invalid("JSON")},
        {"not JSON", "{\"app\":", invalid("JSON")},
        {"a top-level number", "42", invalid("JSON")},
        {"a top-level string", "\"vardle\"", invalid("JSON")},
        {"a top-level array", "[1,2]", invalid("an object")},
        {"deep nesting", std::string(1000, '['), invalid("JSON")},
        {"a newer contract alone", R"({"contract":2})", Result::skipped(2)},
        {"a newer contract with bad keys", R"({"contract":2,"app":"X","ttl":"y","metrics":7})", Result::skipped(2)},
        {"largest contract below 10^15", file({{"contract", "999999999999999"}}), Result::skipped(999999999999999)},
        {"contract 10^15", file({{"contract", "1000000000000000"}}), invalid("contract: integer >= 1")},
        {"contract 1e15", file({{"contract", "1e15"}}), invalid("contract: integer >= 1")},
        {"contract 0", file({{"contract", "0"}}), invalid("contract: integer >= 1")},
        {"contract -1", file({{"contract", "-1"}}), invalid("contract: integer >= 1")},
        {"contract 1.5", file({{"contract", "1.5"}}), invalid("contract: integer >= 1")},
        {"contract true", file({{"contract", "true"}}), invalid("contract: integer >= 1")},
        {"contract text", file({{"contract", R"("1")"}}), invalid("contract: integer >= 1")},
        {"contract missing", file({{"contract", ""}}), invalid("contract: integer >= 1")},
        {"contract 1.0", file({{"contract", "1.0"}}), valid},
        {"contract 1e0", file({{"contract", "1e0"}}), valid},
        {"app missing", file({{"app", ""}}), invalid("app: catalog id")},
        {"app in the wrong case", file({{"app", R"("Vardle")"}}), invalid("app: catalog id")},
        {"app a number", file({{"app", "4"}}), invalid("app: catalog id")},
        {"another app's id", file({{"app", R"("lorrin")"}}), invalid("app equals file name")},
        {"hosting 0", file({{"hosting", "0"}}), invalid("hosting: boolean")},
        {"hosting missing", file({{"hosting", ""}}), invalid("hosting: boolean")},
        {"state in the wrong case", file({{"state", R"("Running")"}}), invalid("state")},
        {"state missing", file({{"state", ""}}), invalid("state")},
        {"at true", file({{"at", "true"}}), invalid("at: required number")},
        {"at text", file({{"at", R"("1000")"}}), invalid("at: required number")},
        {"at out of range", file({{"at", "1e400"}}), invalid("JSON")},
        {"ttl text", file({{"ttl", R"("30")"}}), invalid("ttl: 3-60")},
        {"ttl 30.0", file({{"ttl", "30.0"}}), valid},
        {"ttl 30.5", file({{"ttl", "30.5"}}), invalid("ttl: integer")},
        {"ttl 61", file({{"ttl", "61"}}), invalid("ttl: 3-60")},
        {"ttl 2", file({{"ttl", "2"}}), invalid("ttl: 3-60")},
        {"ttl 1e300", file({{"ttl", "1e300"}}), invalid("ttl: 3-60")},
        {"ttl 61 after the metric errors",
         file({{"ttl", "61"}, {"metrics", metrics({metric({{"label", ""}})})}}), invalid("label: 1-16 scalars")},
        {"level in the wrong case", file({{"level", R"("Ok")"}}), invalid("level")},
        {"metrics missing", file({{"metrics", ""}}), invalid("metrics: 0-4")},
        {"metrics an object", file({{"metrics", "{}"}}), invalid("metrics: 0-4")},
        {"five metrics", file({{"metrics", fiveMetrics}}), invalid("metrics: 0-4")},
        {"a metric that is a string", file({{"metrics", R"(["servers"])"}}), invalid("metric: an object")},
        {"metric id missing", file({{"metrics", metrics({metric({{"id", ""}})})}}), invalid("metric id length")},
        {"metric label a number", file({{"metrics", metrics({metric({{"label", "1"}})})}}),
         invalid("label: 1-16 scalars")},
        {"metric unit missing", file({{"metrics", metrics({metric({{"unit", ""}})})}}), invalid("unit: 0-6 scalars")},
        {"metric level unknown", file({{"metrics", metrics({metric({{"level", R"("high")"}})})}}), invalid("level")},
        {"value ON", file({{"metrics", metrics({metric({{"value", R"("ON")"}})})}}),
         invalid("value: closed state-word list")},
        {"value true", file({{"metrics", metrics({metric({{"value", "true"}})})}}), invalid("value: finite number")},
        {"value missing", file({{"metrics", metrics({metric({{"value", ""}})})}}), invalid("value: finite number")},
        {"value 0.125", file({{"metrics", metrics({metric({{"value", "0.125"}})})}}),
         invalid("value: at most 2 decimals")},
        {"id of 25 scalars", file({{"metrics", metrics({metric({{"id", R"("abcdefghijklmnopqrstuvwxy")"}})})}}),
         invalid("metric id length")},
        {"id with an upper-case letter", file({{"metrics", metrics({metric({{"id", R"("Servers")"}})})}}),
         invalid("metric id charset")},
        {"label with a slash", file({{"metrics", metrics({metric({{"label", R"("a/b")"}})})}}),
         invalid("label: no / or \\")},
        {"label with a backslash", file({{"metrics", metrics({metric({{"label", R"("a\\b")"}})})}}),
         invalid("label: no / or \\")},
        {"unit of 7 scalars", file({{"metrics", metrics({metric({{"unit", R"("abcdefg")"}})})}}),
         invalid("unit: 0-6 scalars")},
        {"repeated id", file({{"metrics", metrics({metric(), metric()})}}), invalid("metric ids unique")},
        {"repeated id, the second has its own problem",
         file({{"metrics", metrics({metric(), metric({{"label", R"("")"}})})}}), invalid("label: 1-16 scalars")},
        {"repeated id, a metric between has its own problem",
         file({{"metrics", metrics({metric(), metric({{"id", R"("x")"}, {"unit", R"("a\tb")"}}), metric()})}}),
         invalid("unit: no control characters")},
        {"extra keys at the top and in a metric",
         file({{"extra", R"({"a":[1]})"}, {"metrics", metrics({metric({{"more", "null"}})})}}),
         Result::valid(baseRecord({GlanceMetric("servers", "Servers", 3.0, "", GlanceLevel::ok)}))},
    };
    // The file name is vardle.json for each row, so the row with the valid id "lorrin" fails on
    // the name comparison and not on the catalog check.
    for (const auto& test : cases) {
        EXPECT_EQ(GlanceCodec::decode(test.bytes, "vardle.json"), test.expected)
            << test.name << ": " << GlanceCodec::decode(test.bytes, "vardle.json").description();
    }
}

TEST(GlanceCodecDecode, ReadsEveryFieldAndKeepsMetricOrder) {
    // Each top-level field except the contract differs from the base, so one that is lost or
    // replaced by a default shows up. "temp" stands before "fan" to reveal any sorting by id.
    // 1700000000.25 and -12.5 have exact binary forms, which makes comparing them with == sound.
    const std::string bytes =
        R"({"app":"welko","at":1700000000.25,"contract":1,"hosting":true,"level":"alert","metrics":[)"
        R"({"id":"temp","label":"Temp \"core\"","level":"notice","unit":"°C","value":-12.5},)"
        R"({"id":"fan","label":"Fan","level":"ok","unit":"","value":"on"}],"state":"stopped","ttl":60})";
    const Result result = GlanceCodec::decode(bytes, "welko.json");
    // Stops the test when there is no record, because the comparison below dereferences the
    // pointer.
    ASSERT_NE(result.record(), nullptr) << result.description();
    const GlanceRecord expected(SuiteApp::welko, true, GlanceState::stopped, 1700000000.25, 60, GlanceLevel::alert,
                                {GlanceMetric("temp", "Temp \"core\"", -12.5, "°C", GlanceLevel::notice),
                                 GlanceMetric("fan", "Fan", StateWord::on, GlanceLevel::ok)});
    EXPECT_EQ(*result.record(), expected);
    // The same file under another app's name is not that app's record.
    EXPECT_EQ(GlanceCodec::decode(bytes, "vardle.json"), Result::invalid("app equals file name"));
}

TEST(GlanceCodecEncode, WritesCompactSortedBytes) {
    // "servers" comes before "mode" on purpose: the keys inside an object are sorted, but the
    // metrics must keep the record's order.
    const GlanceRecord record(SuiteApp::vardle, true, GlanceState::running, 1700000000.25, 30, GlanceLevel::notice,
                              {GlanceMetric("servers", "Servers \"x\"", 12.0, "", GlanceLevel::ok),
                               GlanceMetric("mode", "Mode", StateWord::paused, GlanceLevel::alert)});
    const auto bytes = GlanceCodec::encode(record);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().reason;
    // Contract 1 is expected although the constructor call above does not pass it, and 12.0 must
    // appear as 12. The state word is written as a quoted text in the same "value" key that holds
    // a number for the other metric.
    EXPECT_EQ(*bytes,
              R"({"app":"vardle","at":1700000000.25,"contract":1,"hosting":true,"level":"notice","metrics":[)"
              R"({"id":"servers","label":"Servers \"x\"","level":"ok","unit":"","value":12},)"
              R"({"id":"mode","label":"Mode","level":"alert","unit":"","value":"paused"}],"state":"running","ttl":30})");
    // Closes the loop: the written 12 must read back equal to the original 12.0, and the escaped
    // quotes must return as plain ones.
    EXPECT_EQ(GlanceCodec::decode(*bytes, "vardle.json"), Result::valid(record));
    // A whole time is written without a decimal point or exponent.
    GlanceRecord whole = baseRecord();
    // Ten digits are enough to catch default stream formatting, which keeps six and would print
    // 1.7e+09.
    whole.at = 1700000000;
    EXPECT_EQ(*GlanceCodec::encode(whole),
              R"({"app":"vardle","at":1700000000,"contract":1,"hosting":false,"level":"ok","metrics":[],"state":"running","ttl":30})");
}

TEST(GlanceCodecEncode, RefusesTheFirstProblem) {
    // Everything but the label is valid, so the reason can come only from the text under test.
    const auto withLabel = [](std::string label) {
        return baseRecord({GlanceMetric("m", std::move(label), 1.0, "", GlanceLevel::ok)});
    };
    // Does the same for the number, including ones that JSON cannot express, such as NaN.
    const auto withValue = [](double value) {
        return baseRecord({GlanceMetric("m", "M", value, "", GlanceLevel::ok)});
    };
    // Lengths count Unicode scalars, not visible characters: nine times "e" plus a combining
    // accent looks like 9 letters but is 18 scalars, over the limit of 16. 0.125 is refused
    // because it needs a third decimal. A label holding both a tab and a slash reports the control
    // character.
    const struct {
        const char* name;
        GlanceRecord record;
        const char* reason;
    } cases[] = {
        {"ttl 2", baseRecord({}, 2), "ttl: 3-60"},
        {"contract 0", GlanceRecord(SuiteApp::vardle, false, GlanceState::running, 1, 30, GlanceLevel::ok, {}, 0),
         "contract: integer >= 1"},
        {"at infinite", GlanceRecord(SuiteApp::vardle, false, GlanceState::running, 1.0 / 0.0, 30, GlanceLevel::ok, {}),
         "at: required number"},
        {"value 0.125", withValue(0.125), "value: at most 2 decimals"},
        {"value NaN", withValue(std::nan("")), "value: finite number"},
        {"label with a tab", withLabel("a\tb"), "label: no control characters"},
        {"label with U+200F", withLabel("a\u200Fb"), "label: no bidi formatting"},
        {"label with a slash", withLabel("a/b"), "label: no / or \\"},
        {"a slash after a tab", withLabel("\t/"), "label: no control characters"},
        {"empty label", withLabel(""), "label: 1-16 scalars"},
        {"17 scalars", withLabel("abcdefghijklmnopq"), "label: 1-16 scalars"},
        {"e + combining accent x 9", withLabel("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"),
         "label: 1-16 scalars"},
        {"five metrics",
         baseRecord({GlanceMetric("a", "A", 1.0, "", GlanceLevel::ok), GlanceMetric("b", "B", 1.0, "", GlanceLevel::ok),
                     GlanceMetric("c", "C", 1.0, "", GlanceLevel::ok), GlanceMetric("d", "D", 1.0, "", GlanceLevel::ok),
                     GlanceMetric("e", "E", 1.0, "", GlanceLevel::ok)}),
         "metrics: 0-4"},
        {"repeated id",
         baseRecord({GlanceMetric("a", "A", 1.0, "", GlanceLevel::ok), GlanceMetric("a", "B", 2.0, "", GlanceLevel::ok)}),
         "metric ids unique"},
    };
    for (const auto& test : cases) {
        const auto bytes = GlanceCodec::encode(test.record);
        // Ends the test at the first row that encodes, before error() is read from a result that
        // holds none.
        ASSERT_FALSE(bytes.has_value()) << test.name;
        EXPECT_EQ(bytes.error().reason, test.reason) << test.name;
        EXPECT_EQ(bytes.error().description(), test.reason) << test.name;
        // Asking for the problem without encoding must give the same reason, so a caller that
        // checks beforehand and one that just encodes get the same answer.
        EXPECT_EQ(GlanceCodec::problem(test.record), test.reason) << test.name;
    }
}

TEST(GlanceCodecEncode, NumbersAreWrittenToHundredths) {
    // 0.1 + 0.2 is 0.30000000000000004 as a double. It must pass as 0.3, so the limit of two
    // decimals has to tolerate binary rounding noise while still refusing 0.125.
    const struct {
        double value;
        const char* written;
    } cases[] = {{0.1, "0.1"}, {0.1 + 0.2, "0.3"}, {-2.5, "-2.5"}, {1e6, "1000000"}, {99.99, "99.99"}, {12345678.25, "12345678.25"}, {-0.01, "-0.01"}};
    for (const auto& test : cases) {
        const auto bytes = GlanceCodec::encode(baseRecord({GlanceMetric("m", "M", test.value, "", GlanceLevel::ok)}));
        ASSERT_TRUE(bytes.has_value()) << test.value;
        // "value" is the last key of a metric, so the closing brace follows it directly. Searching
        // for the brace too makes the match exact; without it "0.3" would also be found at the
        // start of 0.30000000000000004.
        EXPECT_NE(bytes->find(std::string("\"value\":") + test.written + "}"), std::string::npos) << *bytes;
    }
}

TEST(GlanceCodecText, ScalarCountsAndCharacterRules) {
    // The two numbers are inclusive bounds, so a minimum of 0 accepts an empty unit; the name only
    // supplies the start of the reason.
    EXPECT_EQ(GlanceCodec::textProblem("", "unit", 0, 6), std::nullopt);
    EXPECT_EQ(GlanceCodec::textProblem("abcdefghijklmnop", "label", 1, 16), std::nullopt);
    // Sixteen four-byte scalars: 64 bytes, still sixteen scalars.
    std::string emoji;
    for (int i = 0; i < 16; ++i) emoji += "\U0001F600";
    EXPECT_EQ(GlanceCodec::textProblem(emoji, "label", 1, 16), std::nullopt);
    // One more letter makes 17 scalars, just past the upper bound.
    EXPECT_EQ(GlanceCodec::textProblem(emoji + "a", "label", 1, 16), "label: 1-16 scalars");
    EXPECT_EQ(GlanceCodec::textProblem("a\x7F", "unit", 0, 6), "unit: no control characters");
    // U+0085 is a control character above ASCII and takes two bytes in UTF-8, so a test for single
    // bytes below 0x20 would miss it.
    EXPECT_EQ(GlanceCodec::textProblem("a\u0085", "unit", 0, 6), "unit: no control characters");
    EXPECT_EQ(GlanceCodec::textProblem("\u2066x", "unit", 0, 6), "unit: no bidi formatting");
    EXPECT_EQ(GlanceCodec::textProblem("\u061C", "unit", 0, 6), "unit: no bidi formatting");
    // U+2065 sits directly before U+2066, which is refused above. Accepting it proves that the
    // refused range does not start one too low.
    EXPECT_EQ(GlanceCodec::textProblem("\u2065", "unit", 0, 6), std::nullopt);
}

} // namespace
} // namespace QuorvelSuite
