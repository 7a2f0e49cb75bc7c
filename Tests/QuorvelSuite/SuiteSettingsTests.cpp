/*
 * Checks how the suite's settings turn from JSON into a SuiteSettings value and back, first on
 * text and then on the file in a SuiteFolder. Decoding never fails: unusable input gives the
 * defaults, and values it cannot use are kept in a map of unknown keys so that encoding can write
 * them back. Encoding sorts the keys and can fail, in which case nothing may be written. The last
 * tests cover links, foreign files and the limit on how much is read.
 */
#include "QuorvelSuite/SuiteSettings.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/TempDir.h"
#include "Support/FileContents.h"

namespace QuorvelSuite {
namespace {

using TestSupport::TempDir;

// What a file becomes after one read and one write.
std::string rewritten(std::string_view file) { return SuiteSettings::decode(file).encode().value(); }

TEST(SuiteSettings, DefaultsAndUnusableFiles) {
    // The two flags are written even at their defaults, while the optional values are left out
    // when unset.
    EXPECT_EQ(SuiteSettings().encode(), R"({"floatingExpanded":false,"floatingVisible":false})");
    for (std::string_view file : {"", "not json", "[1,2]", "12", "null", "\"x\"", "{\"a\":1} trailing"}) {
        EXPECT_EQ(SuiteSettings::decode(file), SuiteSettings()) << file;
    }
    // Nesting deep enough to overflow a recursive reader fails like any bad JSON.
    const std::string deep = "{\"a\":" + std::string(65530, '[');
    EXPECT_EQ(SuiteSettings::decode(deep), SuiteSettings());
}

TEST(SuiteSettings, ReadsEveryKnownKey) {
    // An empty metric name is accepted, and the whole numbers 10 and 250 are read as doubles.
    const SuiteSettings settings = SuiteSettings::decode(
        R"({"floatingExpanded":true,"floatingTopLeft":[10,20.5],"floatingVisible":true,)"
        R"("menuBarValues":[{"app":"vardle","metric":"servers"},{"app":"welko","metric":""}],"statusItemPosition":250})");
    SuiteSettings expected;
    expected.menuBarValues = std::vector<MetricRef>{{SuiteApp::vardle, "servers"}, {SuiteApp::welko, ""}};
    expected.floatingVisible = true;
    expected.floatingExpanded = true;
    expected.floatingTopLeft = SuiteSettings::Point{10.0, 20.5};
    expected.statusItemPosition = 250.0;
    EXPECT_EQ(settings, expected);
}

TEST(SuiteSettings, MenuBarValues) {
    const auto values = [](std::string_view file) { return SuiteSettings::decode(file).menuBarValues; };
    using Refs = std::vector<MetricRef>;
    // In the second case below, entries fall out for a wrongly cased app, a numeric metric, not
    // being an object, and a missing app. Valid entries are taken until there are two, so a and b
    // remain although b comes last.
    const MetricRef a{SuiteApp::vardle, "a"}, b{SuiteApp::ferrasy, "b"};
    // Three valid entries: the first two.
    EXPECT_EQ(values(R"({"menuBarValues":[{"app":"vardle","metric":"a"},{"app":"ferrasy","metric":"b"},)"
                     R"({"app":"nolt","metric":"c"}]})"),
              (Refs{a, b}));
    // Invalid entries are skipped and do not count toward the two.
    EXPECT_EQ(values(R"({"menuBarValues":[{"app":"Vardle","metric":"x"},{"app":"vardle","metric":1},"x",null,)"
                     R"({"app":"vardle","metric":"a"},{"metric":"y"},{"app":"ferrasy","metric":"b"}]})"),
              (Refs{a, b}));
    // A list always gives a list, even when no entry in it is valid. Any other form gives no value
    // at all, so callers can tell an empty choice from none.
    EXPECT_EQ(values(R"({"menuBarValues":[]})"), Refs{});
    EXPECT_EQ(values(R"({"menuBarValues":[{"app":"x","metric":"y"}]})"), Refs{});
    EXPECT_EQ(values(R"({"menuBarValues":"vardle"})"), std::nullopt);
    EXPECT_EQ(values(R"({"menuBarValues":{"app":"vardle","metric":"a"}})"), std::nullopt);

    // The third entry is lost on rewriting: once the value is a list, the file gets the decoded
    // entries and not the original text.
    EXPECT_EQ(rewritten(R"({"menuBarValues":[{"app":"vardle","metric":"a"},{"app":"ferrasy","metric":"b"},)"
                        R"({"app":"nolt","metric":"c"}]})"),
              R"({"floatingExpanded":false,"floatingVisible":false,"menuBarValues":[{"app":"vardle","metric":"a"},)"
              R"({"app":"ferrasy","metric":"b"}]})");
    // The invalid entry is dropped, but the key stays with an empty list.
    EXPECT_EQ(rewritten(R"({"menuBarValues":[7]})"),
              R"({"floatingExpanded":false,"floatingVisible":false,"menuBarValues":[]})");
    // A value of another form is written back until a list is set.
    EXPECT_EQ(rewritten(R"({"menuBarValues":"a/b"})"),
              R"({"floatingExpanded":false,"floatingVisible":false,"menuBarValues":"a\/b"})");
    SuiteSettings chosen = SuiteSettings::decode(R"({"menuBarValues":"a/b"})");
    // The new list takes the place of the kept text. It holds three entries in memory, and
    // encode() cuts it to the first two.
    chosen.menuBarValues = Refs{a, b, MetricRef{SuiteApp::nolt, "c"}};
    EXPECT_EQ(chosen.encode(), R"({"floatingExpanded":false,"floatingVisible":false,"menuBarValues":)"
                               R"([{"app":"vardle","metric":"a"},{"app":"ferrasy","metric":"b"}]})");
    // Order matters for equality.
    SuiteSettings swapped = chosen;
    swapped.menuBarValues = Refs{b, a};
    chosen.menuBarValues = Refs{a, b};
    EXPECT_NE(chosen, swapped);
}

TEST(SuiteSettings, WrongTypesAndUnknownKeysAreKeptAndWrittenBackSorted) {
    // A flag of the wrong type is written as false, because flags are always written from their
    // fields, whereas an optional value of the wrong type goes back as it was. The number
    // 18446744073709551615 does not fit a signed 64-bit integer and becomes the nearest double, 2
    // to the power 64, hence the final 6. A whole double such as 1.0 is written as 1.
    const struct {
        const char* file;
        const char* written;
    } cases[] = {
        {R"({"floatingVisible":1})", R"({"floatingExpanded":false,"floatingVisible":false})"},
        {R"({"floatingTopLeft":[1,2,3]})",
         R"({"floatingExpanded":false,"floatingTopLeft":[1,2,3],"floatingVisible":false})"},
        {R"({"floatingTopLeft":["1","2"]})",
         R"({"floatingExpanded":false,"floatingTopLeft":["1","2"],"floatingVisible":false})"},
        {R"({"floatingTopLeft":[10,20.5]})",
         R"({"floatingExpanded":false,"floatingTopLeft":[10,20.5],"floatingVisible":false})"},
        {R"({"statusItemPosition":null})", R"({"floatingExpanded":false,"floatingVisible":false,"statusItemPosition":null})"},
        {R"({"statusItemPosition":250.5})",
         R"({"floatingExpanded":false,"floatingVisible":false,"statusItemPosition":250.5})"},
        {R"({"zeta":{"b":[1,2,3],"a":{"y":null,"x":-1.25}},"alpha":"/"})",
         R"({"alpha":"\/","floatingExpanded":false,"floatingVisible":false,"zeta":{"a":{"x":-1.25,"y":null},"b":[1,2,3]}})"},
        {R"({"big":18446744073709551615,"whole":1.0})",
         R"({"big":18446744073709551616,"floatingExpanded":false,"floatingVisible":false,"whole":1})"},
    };
    for (const auto& test : cases) EXPECT_EQ(rewritten(test.file), test.written) << test.file;

    const SuiteSettings kept = SuiteSettings::decode(R"({"extra":[1,2,3],"floatingVisible":1})");
    EXPECT_FALSE(kept.floatingVisible);
    EXPECT_EQ(kept.unknown.at("extra"), JSONValue::array({JSONValue::integer(1), JSONValue::integer(2),
                                                         JSONValue::integer(3)}));
    // The kept map also holds known keys whose value had the wrong type, although encoding then
    // prefers the field.
    EXPECT_EQ(kept.unknown.at("floatingVisible"), JSONValue::integer(1));
    // Integers and doubles are different kinds of JSON value, so equal amounts still compare
    // unequal.
    EXPECT_NE(JSONValue::integer(1), JSONValue::number(1.0));
    EXPECT_EQ(JSONValue::parse("1.5"), JSONValue::number(1.5));
}

TEST(SuiteSettings, ANonFiniteNumberIsAnErrorAndWritesNothing) {
    TempDir temp{"qv-settings-"};
    const SuiteFolder folder(temp.path());
    SuiteSettings settings;
    // JSON has no form for infinity, so encoding has to fail.
    settings.statusItemPosition = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(settings.encode().has_value());
    EXPECT_FALSE(settings.write(folder).has_value());
    // The folder started without the file, so its absence shows that write() left nothing behind
    // when encoding failed.
    EXPECT_EQ(::access(folder.settingsURL().c_str(), F_OK), -1);
}

TEST(SuiteSettings, ReadsAndWritesTheFolderFile) {
    TempDir temp{"qv-settings-"};
    const SuiteFolder folder(temp.path());
    // A missing file is the normal first run and reads as the defaults.
    EXPECT_EQ(SuiteSettings::read(folder), SuiteSettings());

    temp.write("settings.json", R"({"z":1,"floatingVisible":true,"a":{"c":2,"b":1}})", 0600);
    SuiteSettings settings = SuiteSettings::read(folder);
    EXPECT_TRUE(settings.floatingVisible);
    settings.floatingExpanded = true;
    ASSERT_TRUE(settings.write(folder).has_value());
    // Keys inside unknown objects are sorted too: b now stands before c.
    EXPECT_EQ(TestSupport::fileContents(folder.settingsURL()), R"({"a":{"b":1,"c":2},"floatingExpanded":true,"floatingVisible":true,"z":1})");
    EXPECT_EQ(SuiteSettings::read(folder), settings);

    // A linked or foreign file reads as the defaults.
    const std::string elsewhere = temp.write("elsewhere.json", R"({"floatingVisible":true})", 0600);
    // The old file has to go first, because symlink fails when the name already exists. The link's
    // target is valid and sets a flag, so getting the defaults shows that the link was refused.
    ASSERT_EQ(::unlink(folder.settingsURL().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.settingsURL().c_str()), 0);
    EXPECT_EQ(SuiteSettings::read(folder), SuiteSettings());
    // Giving a file to another user needs root. Root could still read it, so the defaults must
    // come from the check of its owner.
    if (::geteuid() == 0) {
        ASSERT_EQ(::unlink(folder.settingsURL().c_str()), 0);
        temp.write("settings.json", R"({"floatingVisible":true})", 0600);
        ASSERT_EQ(::chown(folder.settingsURL().c_str(), 65534, 65534), 0);
        EXPECT_EQ(SuiteSettings::read(folder), SuiteSettings());
    }
}

TEST(SuiteSettings, OnlyTheFirst65536BytesAreRead) {
    TempDir temp{"qv-settings-"};
    const SuiteFolder folder(temp.path());
    const std::string document = R"({"floatingVisible":true})";
    // The document takes 24 bytes and the padding 65512, so "garbage" starts right after the last
    // byte read. Were it read, the trailing text would make the whole file unusable and the flag
    // would be false.
    temp.write("settings.json", document + std::string(65536 - document.size(), '\n') + "garbage", 0600);
    EXPECT_TRUE(SuiteSettings::read(folder).floatingVisible);
    temp.write("settings.json", document + std::string(65536 - document.size(), ' ') + "", 0600);
    EXPECT_TRUE(SuiteSettings::read(folder).floatingVisible);
    // Here the cut falls inside the long string. The remaining text is broken JSON, so the flag
    // behind it is not seen and the defaults result.
    temp.write("settings.json", R"({"pad":")" + std::string(70000, 'x') + R"(","floatingVisible":true})", 0600);
    EXPECT_EQ(SuiteSettings::read(folder), SuiteSettings());
}

} // namespace
} // namespace QuorvelSuite
