/*
 * Checks the glance record as a value: when it is fresh, when two records have the same content,
 * and how metric values and raw texts compare. The record tests on freshness and content start
 * from one two-metric record and vary its time, ttl, state or single fields.
 */
#include "QuorvelSuite/GlanceRecord.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace QuorvelSuite {
namespace {

// Two metrics are needed because a later test swaps them.
GlanceRecord record(double at, std::int64_t ttl, GlanceState state = GlanceState::running) {
    return GlanceRecord(SuiteApp::vardle, false, state, at, ttl, GlanceLevel::ok,
                        {GlanceMetric("servers", "Servers", 3.0, "", GlanceLevel::ok),
                         GlanceMetric("agents", "Agents busy", 0.0, "", GlanceLevel::ok)});
}

TEST(GlanceRecord, FreshnessBoundsAreInclusive) {
    const GlanceRecord running = record(1000, 30);
    // With at 1000 and ttl 30 the window runs from 998 to 1030, so a time stamp up to 2 seconds
    // ahead of the clock is accepted.
    for (double now : {998.0, 1000.0, 1030.0}) EXPECT_TRUE(running.isFresh(now)) << now;
    // Comparisons with NaN are false, so a check phrased as "not too old" would wrongly pass it.
    for (double now : {997.9, 1030.1, std::nan("")}) EXPECT_FALSE(running.isFresh(now)) << now;
    EXPECT_FALSE(record(std::nan(""), 30).isFresh(1000));
}

TEST(GlanceRecord, StoppedIsNeverFresh) {
    const GlanceRecord stopped = record(1000, 30, GlanceState::stopped);
    for (double now : {998.0, 1000.0, 1010.0}) EXPECT_FALSE(stopped.isFresh(now)) << now;
}

TEST(GlanceRecord, SameContentIgnoresOnlyTheTime) {
    const GlanceRecord base = record(1000, 30);
    EXPECT_TRUE(base.sameContent(record(1015.5, 30)));

    GlanceRecord hosting = base;
    hosting.hosting = true;
    GlanceRecord ttl = base;
    ttl.ttl = 31;
    GlanceRecord order = base;
    std::swap(order.metrics[0], order.metrics[1]);
    GlanceRecord unit = base;
    unit.metrics[1].unit = "%";
    GlanceRecord level = base;
    level.level = GlanceLevel::notice;
    // Each copy differs from the base in one respect, and metric order counts as content.
    for (const GlanceRecord* other : {&hosting, &ttl, &order, &unit, &level}) EXPECT_FALSE(base.sameContent(*other));
}

TEST(MetricValue, NumbersAndWordsNeverMeet) {
    EXPECT_NE(MetricValue::number(0), MetricValue::state(StateWord::ok));
    EXPECT_EQ(MetricValue::number(0.5), MetricValue::number(0.5));
    const GlanceMetric nan("x", "X", std::numeric_limits<double>::quiet_NaN(), "", GlanceLevel::ok);
    // NaN is unequal to itself, and the metric's equality must follow that.
    EXPECT_FALSE(nan == nan);
    const GlanceMetric word("x", "X", StateWord::on, GlanceLevel::ok);
    EXPECT_EQ(word.unit, "");
    EXPECT_EQ(word.value, MetricValue::state(StateWord::on));
}

TEST(GlanceRecord, RawTextsAreExactAndCaseSensitive) {
    EXPECT_EQ(glanceLevelFromRawValue("ok"), GlanceLevel::ok);
    EXPECT_EQ(stateWordFromRawValue("ok"), StateWord::ok);
    EXPECT_EQ(glanceLevelFromRawValue("alert"), GlanceLevel::alert);
    EXPECT_EQ(stateWordFromRawValue("none"), StateWord::none);
    for (const char* text : {"OK", "Ok", "ok ", "Alert", ""}) {
        EXPECT_FALSE(glanceLevelFromRawValue(text)) << text;
        EXPECT_FALSE(stateWordFromRawValue(text)) << text;
    }
    // The levels are ordered by severity.
    EXPECT_LT(GlanceLevel::ok, GlanceLevel::notice);
    EXPECT_LT(GlanceLevel::notice, GlanceLevel::alert);
}

} // namespace
} // namespace QuorvelSuite
