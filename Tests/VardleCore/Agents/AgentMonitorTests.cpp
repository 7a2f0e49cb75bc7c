/*
 * Pins down how AgentMonitor turns ingested session samples into a status, a runaway reason and
 * due alerts. Times are passed in as second offsets from one fixed instant, so the tests do not
 * wait and can hit limits exactly. The usual path is feed, which ingests one session at a series
 * of times, followed by status or alertsDue at a chosen time. A percentage applies to the interval
 * that ends at its sample, so the first sample of a series merely marks where the first interval
 * starts.
 */
#include "VardleCore/Agents/AgentMonitor.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "VardleCore/Agents/AgentSession.h"

namespace VardleCore {
namespace {

using Time = AgentMonitor::Time;

// Offsets may be negative or fractional: at(-600) lies ten minutes before at(0), and at(1799.5)
// keeps its half second through the cast from a double duration.
Time at(double seconds) {
    return Time{} + std::chrono::seconds(1'700'000'000)
           + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds));
}

// The start value is 1 in both the identity and startTime, so a session's id depends on the pid
// alone: pid 7 gives "7@1". A cpu of nullopt stands for a sample that has no percentage.
AgentSession session(std::int32_t pid, std::optional<double> cpu, std::uint64_t footprint = 1000) {
    AgentSession s;
    s.tool = AgentTool::codex;
    s.root.identity = QuorvelProcess::ProcessIdentity(pid, 1);
    s.root.name = "codex";
    s.startTime = 1;
    s.cpuPercent = cpu;
    s.footprint = footprint;
    return s;
}

const std::string id7 = "7@1";

// Ingests one session (pid 7) at each time with the given percentage.
void feed(AgentMonitor& monitor, const std::vector<std::pair<double, std::optional<double>>>& samples,
          std::uint64_t footprint = 1000) {
    // Every ingest passes a list holding just this session. A session absent from a list is
    // forgotten, so feed must not be mixed with other sessions that should survive.
    for (const auto& [t, cpu] : samples) monitor.ingest({session(7, cpu, footprint)}, at(t));
}

// Samples every `step` seconds from `from` to 0 inclusive, all with cpu
// except those whose index is in gaps.
std::vector<std::pair<double, std::optional<double>>> steady(double from, double step, double cpu,
                                                             const std::vector<int>& gaps = {}) {
    // steady(-600, 60, c) yields 11 samples and so 10 intervals; index 4 is the sample at -360.
    // The span must be a multiple of step, or the last sample falls short of 0.
    std::vector<std::pair<double, std::optional<double>>> out;
    int index = 0;
    for (double t = from; t <= 0; t += step, ++index) {
        const bool gap = std::find(gaps.begin(), gaps.end(), index) != gaps.end();
        out.emplace_back(t, gap ? std::nullopt : std::optional<double>(cpu));
    }
    return out;
}

TEST(AgentMonitor, SessionWithoutHistoryHasEmptyStatus) {
    const AgentMonitor monitor(AgentMonitor::Thresholds{});
    EXPECT_EQ(monitor.status("1@1", at(0)), (AgentStatus{std::nullopt, std::nullopt, false, std::nullopt}));
}

// One sample bounds no interval, so there is nothing to average: even 250 % counts neither as busy
// nor as runaway, though it is reported as the current value.
TEST(AgentMonitor, SessionSeenOnceHasNoAverage) {
    AgentMonitor monitor(AgentMonitor::Thresholds{});
    feed(monitor, {{0, 250.0}});
    const auto status = monitor.status(id7, at(0));
    EXPECT_EQ(status.cpuNow, 250.0);
    EXPECT_EQ(status.cpuLastFiveMinutes, std::nullopt);
    EXPECT_FALSE(status.isBusy);
    EXPECT_EQ(status.runaway, std::nullopt);
}

// Memory is judged on the footprint alone, without any history: one sample of 5001 against a limit
// of 5000 is enough, while 5000 itself passes.
TEST(AgentMonitor, MemoryRunawayIsStrictlyAboveTheThresholdAndWinsOverProcessor) {
    AgentMonitor::Thresholds limits;
    limits.memoryBytes = 5000;
    for (const auto& [footprint, expected] : std::vector<std::pair<std::uint64_t, std::optional<RunawayReason>>>{
             {5000, std::nullopt}, {5001, RunawayReason::memory(5001)}}) {
        AgentMonitor monitor(limits);
        feed(monitor, {{0, std::nullopt}}, footprint);
        EXPECT_EQ(monitor.status(id7, at(0)).runaway, expected) << footprint;
    }
    // Ten minutes at 100 % would be a processor runaway by itself, so this shows which reason is
    // reported when both apply.
    AgentMonitor busy(limits);
    feed(busy, steady(-600, 60, 100.0), 5001);
    EXPECT_EQ(busy.status(id7, at(0)).runaway, RunawayReason::memory(5001));
}

// A processor runaway needs a mean of at least 90 and at least 0.9 of the 600 s window covered by
// intervals with a percentage. Both limits are inclusive.
TEST(AgentMonitor, ProcessorRunawayAtItsExactBoundaries) {
    struct Case {
        const char* title;
        std::vector<std::pair<double, std::optional<double>>> samples;
        std::optional<RunawayReason> expected;
    };
    // From -540: nine intervals of 60 s cover 540 of 600 s, coverage exactly 0.9.
    auto cover540 = steady(-540, 60, 90.0);
    // From -534: 54 s and eight times 60 s, coverage 0.89.
    std::vector<std::pair<double, std::optional<double>>> cover534{{-534, 100.0}};
    for (const auto& sample : steady(-480, 60, 100.0)) cover534.push_back(sample);
    // Full coverage, but one interval without a percentage: coverage 0.9, mean unchanged.
    const auto oneGap = steady(-600, 60, 95.0, {4});
    // The two gaps remove 120 s, leaving 480 of 600 s. The mean stays at 95, so coverage alone
    // decides this case.
    const auto twoGaps = steady(-600, 60, 95.0, {4, 7});
    const std::vector<Case> cases{
        {"mean 90 over coverage 0.9", cover540, RunawayReason::cpu(90.0)},
        {"mean 100 over coverage 0.89", cover534, std::nullopt},
        {"mean just under 90 with full coverage", steady(-600, 60, 89.999), std::nullopt},
        {"a missing percentage lowers coverage, not the mean", oneGap, RunawayReason::cpu(95.0)},
        {"two missing percentages: coverage 0.8", twoGaps, std::nullopt},
        // A sample before the window start still bounds the first interval: coverage 1.0.
        {"window start cuts the first interval", {{-630, 95.0}, {-300, 95.0}, {0, 95.0}}, RunawayReason::cpu(95.0)},
    };
    // Each case gets a fresh monitor, since samples left over from the previous one would fill its
    // gaps.
    for (const auto& c : cases) {
        AgentMonitor monitor(AgentMonitor::Thresholds{});
        feed(monitor, c.samples);
        EXPECT_EQ(monitor.status(id7, at(0)).runaway, c.expected) << c.title;
    }
}

// Within the last 30 s the two later samples weigh 10 s and 20 s at the same percentage, so the
// mean equals cpu exactly and 10.0 sits right on the limit. Runaway stays empty because just 40 of
// 600 s are covered.
TEST(AgentMonitor, BusyIsAMeanStrictlyAboveTenOverThirtySeconds) {
    for (const auto& [cpu, busy] : std::vector<std::pair<double, bool>>{{10.0, false}, {10.5, true}}) {
        AgentMonitor monitor(AgentMonitor::Thresholds{});
        // The sample at -40 only bounds the first interval, which is cut at -30;
        // its own percentage plays no part.
        feed(monitor, {{-40, 500.0}, {-20, cpu}, {0, cpu}});
        const auto status = monitor.status(id7, at(0));
        EXPECT_EQ(status.isBusy, busy) << cpu;
        EXPECT_EQ(status.cpuNow, cpu);
        EXPECT_EQ(status.runaway, std::nullopt);
    }
}

TEST(AgentMonitor, FiveMinuteMeanIsTimeWeighted) {
    AgentMonitor monitor(AgentMonitor::Thresholds{});
    // 200 s at 10 % then 100 s at 40 %: (2000 + 4000) / 300 = 20.
    feed(monitor, {{-300, 0.0}, {-100, 10.0}, {0, 40.0}});
    // An unweighted mean of 10 and 40 would give 25, so this value tells the two methods apart.
    EXPECT_DOUBLE_EQ(*monitor.status(id7, at(0)).cpuLastFiveMinutes, 20.0);
}

// The second sample at 0 ends an interval of zero length. Its 90 % therefore has no weight in the
// mean, yet it replaces the current value.
TEST(AgentMonitor, SameTimeIngestsAddNothing) {
    AgentMonitor monitor(AgentMonitor::Thresholds{});
    feed(monitor, {{-20, 30.0}, {0, 30.0}, {0, 90.0}});
    const auto status = monitor.status(id7, at(0));
    EXPECT_EQ(status.cpuNow, 90.0);
    EXPECT_DOUBLE_EQ(*status.cpuLastFiveMinutes, 30.0);
}

// The 900 % belongs to the interval from 0 to 100, which lies after the time asked about. Counting
// it would lift the mean far above 20.
TEST(AgentMonitor, SamplesInTheFutureAreIgnored) {
    AgentMonitor monitor(AgentMonitor::Thresholds{});
    feed(monitor, {{-20, 20.0}, {0, 20.0}, {100, 900.0}});
    const auto status = monitor.status(id7, at(0));
    EXPECT_DOUBLE_EQ(*status.cpuLastFiveMinutes, 20.0);
    EXPECT_TRUE(status.isBusy);
    EXPECT_EQ(status.cpuNow, 900.0); // the latest sample, whatever its time
}

// The limit is inclusive: 600 s of window plus 60 s makes 660. The extra minute matters because a
// sample older than the window can still bound its first interval.
TEST(AgentMonitor, KeepsSamplesOfTheLastWindowPlusAMinute) {
    // Two samples 660 s apart: the older one is kept and bounds a covered window.
    AgentMonitor kept(AgentMonitor::Thresholds{});
    feed(kept, {{-660, 95.0}, {0, 95.0}});
    EXPECT_EQ(kept.status(id7, at(0)).runaway, RunawayReason::cpu(95.0));
    // 661 s apart: the older one is dropped and nothing is covered any more.
    AgentMonitor dropped(AgentMonitor::Thresholds{});
    feed(dropped, {{-661, 95.0}, {0, 95.0}});
    EXPECT_EQ(dropped.status(id7, at(0)).runaway, std::nullopt);
}

// Asking for due alerts also records them, so a second call at the same time returns nothing. The
// cool-down is 1800 s from the last alert and ends inclusively.
TEST(AgentMonitor, AlertCoolDownPerSession) {
    AgentMonitor::Thresholds limits;
    limits.memoryBytes = 100;
    AgentMonitor monitor(limits);
    const auto reason = RunawayReason::memory(500);
    feed(monitor, {{0, std::nullopt}}, 500);
    EXPECT_EQ(monitor.alertsDue(at(0)), (std::vector<AgentMonitor::DueAlert>{{id7, reason}}));
    EXPECT_TRUE(monitor.alertsDue(at(0)).empty());

    // Not runaway for a while: the alert time stays.
    feed(monitor, {{900, std::nullopt}}, 50);
    EXPECT_TRUE(monitor.alertsDue(at(900)).empty());
    feed(monitor, {{1799.5, std::nullopt}}, 500);
    // Over the limit again, but half a second too early: the pause at 900 did not reset the
    // cool-down started at 0.
    EXPECT_TRUE(monitor.alertsDue(at(1799.5)).empty());
    feed(monitor, {{1800, std::nullopt}}, 500);
    EXPECT_EQ(monitor.alertsDue(at(1800)), (std::vector<AgentMonitor::DueAlert>{{id7, reason}}));
}

// Ids are compared as text, so "1234@1" comes before "99@1" although 99 is the smaller pid. Pid 5
// stays under the limit and gives no alert.
TEST(AgentMonitor, AlertsInTextOrderOfIdsAndForgetsEndedSessions) {
    AgentMonitor::Thresholds limits;
    limits.memoryBytes = 100;
    AgentMonitor monitor(limits);
    monitor.ingest({session(99, std::nullopt, 500), session(1234, std::nullopt, 500), session(5, std::nullopt, 50)},
                   at(0));
    const auto due = monitor.alertsDue(at(0));
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].id, "1234@1");
    EXPECT_EQ(due[1].id, "99@1");

    // 99 disappears for one refresh: its samples and alert time go with it.
    monitor.ingest({session(1234, std::nullopt, 500)}, at(10));
    EXPECT_EQ(monitor.status("99@1", at(10)).cpuNow, std::nullopt);
    EXPECT_EQ(monitor.status("99@1", at(10)).runaway, std::nullopt);
    monitor.ingest({session(99, 5.0, 500), session(1234, std::nullopt, 500)}, at(20));
    // 1234 was alerted 20 s ago and is still cooling down. 99 is due again at once because its
    // alert time was dropped with it.
    const auto again = monitor.alertsDue(at(20));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, "99@1");
    // Had the sample at 0 survived, an interval would now end at 20 and the mean would be 5.
    EXPECT_EQ(monitor.status("99@1", at(20)).cpuLastFiveMinutes, std::nullopt); // starts afresh
}

// No sample is ingested after the change: the stored footprint of 2000 is compared with the limit
// in force when status is called.
TEST(AgentMonitor, ThresholdChangesApplyAtTheNextCall) {
    AgentMonitor monitor(AgentMonitor::Thresholds{});
    feed(monitor, {{0, std::nullopt}}, 2000);
    EXPECT_EQ(monitor.status(id7, at(0)).runaway, std::nullopt);
    monitor.thresholds.memoryBytes = 1000;
    EXPECT_EQ(monitor.status(id7, at(0)).runaway, RunawayReason::memory(2000));
}

// A whole percentage keeps one decimal, so 90 prints as 90.0. The byte count is above the 32-bit
// range and must print in full.
TEST(RunawayReason, Descriptions) {
    EXPECT_EQ(RunawayReason::cpu(95.5).description(), "cpu(averagePercent: 95.5)");
    EXPECT_EQ(RunawayReason::cpu(90).description(), "cpu(averagePercent: 90.0)");
    EXPECT_EQ(RunawayReason::memory(5000000000ULL).description(), "memory(bytes: 5000000000)");
}

} // namespace
} // namespace VardleCore
