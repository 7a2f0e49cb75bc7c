/*
 * Pins the text the suite shows and speaks for its metrics. Each case builds a GlanceMetric in
 * memory, passes it to SuiteFormat with an explicit locale and compares the whole string, so
 * separators, rounding and blanks all count. The English and German locales are shared constants
 * and the tests keep no other state, so they can run in any order.
 */
#include "QuorvelUI/SuiteFormat.h"

#include <gtest/gtest.h>

using QuorvelSuite::GlanceLevel;
using QuorvelSuite::GlanceMetric;
using QuorvelSuite::StateWord;
using QuorvelUI::SuiteFormat;

namespace {

// Both locales are named in full so that the expected strings don't depend on the settings of the
// machine running the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);
// The blank between value and unit is U+00A0, which keeps the two on one line. An ordinary space
// in an expected string would fail the comparison although it looks the same.
const QString nbsp(QChar(0x00A0));

GlanceMetric number(double value, std::string unit = {}) {
    return GlanceMetric("m", "Metric", value, std::move(unit), GlanceLevel::ok);
}

} // namespace

TEST(SuiteFormat, NumbersInTwoLocales) {
    struct Case {
        double value;
        const char* unit;
        QString english;
        QString german;
    };
    // At most two decimals are kept and trailing zeros are dropped: 1.239 gives 1.24, while 42.0
    // gives 42. 0.125 is exact in binary, so it is a true tie and shows which way halves go.
    const Case cases[] = {
        {1234.5, "", QStringLiteral("1,234.5"), QStringLiteral("1.234,5")},
        {1.239, "", QStringLiteral("1.24"), QStringLiteral("1,24")},
        {42.0, "", QStringLiteral("42"), QStringLiteral("42")},
        {3, "", QStringLiteral("3"), QStringLiteral("3")},
        {0.333, "", QStringLiteral("0.33"), QStringLiteral("0,33")},
        {2.5, "GB", QStringLiteral("2.5") + nbsp + QStringLiteral("GB"), QStringLiteral("2,5") + nbsp + "GB"},
        {1234567.25, "ms", QStringLiteral("1,234,567.25") + nbsp + "ms", QStringLiteral("1.234.567,25") + nbsp + "ms"},
        {-12.5, "", QStringLiteral("-12.5"), QStringLiteral("-12,5")},
        {0.125, "", QStringLiteral("0.12"), QStringLiteral("0,12")},  // a half goes to the even digit
        {0.001, "", QStringLiteral("0"), QStringLiteral("0")},
        {-0.001, "", QStringLiteral("0"), QStringLiteral("0")},  // no negative zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SuiteFormat::text(number(c.value, c.unit), english), c.english) << c.value;
        EXPECT_EQ(SuiteFormat::text(number(c.value, c.unit), german), c.german) << c.value;
    }
}

TEST(SuiteFormat, StateWordsShowCapitalisedAndWithoutUnit) {
    const std::pair<StateWord, const char*> words[] = {
        {StateWord::on, "On"},         {StateWord::off, "Off"},         {StateWord::active, "Active"},
        {StateWord::idle, "Idle"},     {StateWord::paused, "Paused"},   {StateWord::blocked, "Blocked"},
        {StateWord::allowed, "Allowed"}, {StateWord::ok, "Ok"},         {StateWord::warning, "Warning"},
        {StateWord::error, "Error"},   {StateWord::none, "None"},
    };
    for (const auto& [word, shown] : words) {
        GlanceMetric metric("s", "State", word, GlanceLevel::ok);
        // The unit is set afterwards because the constructor for a state word takes none.
        metric.unit = "GB";  // a unit beside a word is not shown
        EXPECT_EQ(SuiteFormat::text(metric, english), QString::fromUtf8(shown));
        EXPECT_EQ(SuiteFormat::text(metric, german), QString::fromUtf8(shown));
    }
}

TEST(SuiteFormat, LevelWordsAndTheSpokenDescription) {
    EXPECT_EQ(SuiteFormat::levelWord(GlanceLevel::ok), QStringLiteral("ok"));
    EXPECT_EQ(SuiteFormat::levelWord(GlanceLevel::notice), QStringLiteral("notice"));
    EXPECT_EQ(SuiteFormat::levelWord(GlanceLevel::alert), QStringLiteral("alert"));

    // With no metrics the label still has its two fixed ends, the suite's name and the level word.
    EXPECT_EQ(SuiteFormat::accessibilityLabel({}, GlanceLevel::ok, english), QStringLiteral("Quorvel suite, ok"));
    const std::vector<GlanceMetric> metrics{
        GlanceMetric("ports", "Ports", 12, "", GlanceLevel::notice),
        GlanceMetric("disk", "Disk", 1234.5, "GB", GlanceLevel::ok),
        GlanceMetric("agent", "Agent", StateWord::ok, GlanceLevel::ok),
    };
    // The level passed in is spoken once, at the end. The levels of the single metrics are not
    // read out: Ports is at notice here, yet its part is just "Ports 12".
    EXPECT_EQ(SuiteFormat::accessibilityLabel(metrics, GlanceLevel::notice, german),
              QStringLiteral("Quorvel suite, Ports 12, Disk 1.234,5") + nbsp + "GB, Agent Ok, notice");
}
