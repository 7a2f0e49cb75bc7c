/*
 * Feeds glance records with made-up times into the state machine and checks what it then says
 * about activity, a missing host, the listed rows, the menu bar values and the app's own icon. No
 * clock is involved: each update brings its own time, and the machine remembers earlier updates,
 * so the steps of a test must run in order of time. Records pass through a map by app, which
 * leaves one record for each app in an update. Most boundaries are tested on both sides, often a
 * tenth of a second apart.
 */
#include "QuorvelSuite/SuiteStateMachine.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QuorvelSuite {
namespace {

constexpr SuiteApp ferrasy = SuiteApp::ferrasy, lorrin = SuiteApp::lorrin, zimto = SuiteApp::zimto,
                   vardle = SuiteApp::vardle, vusko = SuiteApp::vusko, nolt = SuiteApp::nolt, welko = SuiteApp::welko;

// The defaults describe a running app that does not host, has level ok and no metrics, so a test
// names just what differs. The time is when the record was written, which the machine compares
// with the time of the update.
GlanceRecord record(SuiteApp app, double at, bool hosting = false, GlanceState state = GlanceState::running,
                    GlanceLevel level = GlanceLevel::ok, std::vector<GlanceMetric> metrics = {}) {
    return GlanceRecord(app, hosting, state, at, 30, level, std::move(metrics));
}

// One step of a time sequence: the records given at now (each written at
// now, so fresh, unless stated), or a wake; then what the machine says.
struct Step {
    double now;
    std::vector<GlanceRecord> records;
    bool active;
    // Checked in every step, so a row that leaves it out still claims that no host is missing.
    bool hostMissing = false;
    bool wake = false;
};

// Fresh records of apps written at now; hosting ones marked with a "+" app list.
std::vector<GlanceRecord> fresh(double now, std::vector<SuiteApp> apps, std::vector<SuiteApp> hosting = {}) {
    std::vector<GlanceRecord> records;
    for (SuiteApp app : apps) records.push_back(record(app, now));
    // Hosting records come last, so an app named in both lists ends up hosting when run() fills
    // its map.
    for (SuiteApp app : hosting) records.push_back(record(app, now, true));
    return records;
}

// Plays all steps on one machine, so each expectation depends on the steps before it.
void run(SuiteStateMachine& machine, const std::vector<Step>& steps, const char* name) {
    for (const Step& step : steps) {
        if (step.wake) {
            // A wake brings no records; the expectations after it show what the machine still says
            // from earlier updates.
            machine.didWake(step.now);
        } else {
            std::map<SuiteApp, GlanceRecord> records;
            for (const GlanceRecord& value : step.records) records.insert_or_assign(value.app, value);
            machine.update(records, step.now);
        }
        EXPECT_EQ(machine.isActive(), step.active) << name << " at " << step.now;
        EXPECT_EQ(machine.hostMissing(), step.hostMissing) << name << " at " << step.now;
    }
}

TEST(SuiteStateMachine, TimeSequences) {
    // A record 30.1 s old is stale, one 2 s ahead of now still counts and one 2.1 s ahead does
    // not. The host is missing after more than 5 s, so 105 is still fine after a host seen at 100
    // and 105.1 is not. Switching off includes its limit: with one app left from 200 on, 209.9 is
    // still active and 210 is not. Without any host, the 5 s run from the activation.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } sequences[] = {
        {"activation needs two participating apps",
         {{100, fresh(100, {vardle}), false},
          {101, fresh(101, {vardle, zimto, nolt}), false},
          {102, fresh(102, {vardle, lorrin}), true},
          // A stale or stopped second record does not count.
          {103, {record(vardle, 103), record(lorrin, 70)}, true}}},
        {"inactive while the second record is stale or from the future",
         {{100, {record(vardle, 100), record(lorrin, 69.9)}, false},
          {100, {record(vardle, 100), record(lorrin, 102.1)}, false},
          {100, {record(vardle, 100), record(lorrin, 102)}, true}}},
        {"host seen, then missing after 5 s",
         {{100, fresh(100, {lorrin}, {vardle}), true},
          {105, fresh(105, {vardle, lorrin}), true, false},
          {105.1, fresh(105.1, {vardle, lorrin}), true, true},
          {106, fresh(106, {lorrin}, {vardle}), true, false}}},
        {"no host ever: missing 5 s after the activation",
         {{100, fresh(100, {vardle, lorrin}), true},
          {105, fresh(105, {vardle, lorrin}), true, false},
          {105.1, fresh(105.1, {vardle, lorrin}), true, true}}},
        {"off after 10 s with fewer than two",
         {{190, fresh(190, {vardle, lorrin}), true, false},
          {200, fresh(200, {vardle}), true, true},
          {209.9, fresh(209.9, {vardle}), true, true},
          {210, fresh(210, {vardle}), false, false},
          {211, fresh(211, {vardle}), false, false}}},
        {"a second record in between restarts the count",
         {{190, fresh(190, {lorrin}, {vardle}), true},
          {200, fresh(200, {vardle}), true, true},
          {205, fresh(205, {vardle, lorrin}), true, true},
          {206, fresh(206, {vardle}), true, true},
          {215.9, fresh(215.9, {vardle}), true, true},
          {216, fresh(216, {vardle}), false}}},
        {"wake grace",
         {{290, fresh(290, {vardle}, {lorrin}), true},
          {295, fresh(295, {vardle}), true},
          {300, {}, true, false, true},
          {301, fresh(301, {vardle}), true, true},
          {309.9, fresh(309.9, {vardle}), true, true},
          {310, fresh(310, {vardle}), true, true},
          {319.9, fresh(319.9, {vardle}), true, true},
          {320, fresh(320, {vardle}), false}}},
        {"a wake neither activates nor deactivates",
         {{100, fresh(100, {vardle}), false},
          {101, {}, false, false, true},
          {102, fresh(102, {vardle}), false},
          {103, fresh(103, {vardle, lorrin}, {}), true, false},
          {104, {}, true, false, true},
          {104.5, fresh(104.5, {vardle, lorrin}), true, false}}},
    };
    // In the wake sequence a single app is left from 295, which would end the activity at 305, but
    // the wake at 300 carries it on until 320. The wake step itself still reports no missing host,
    // although the last one was seen at 290; the update at 301 does. Where a second app returns at
    // 205, the count starts again at 206 and ends at 216.
    for (const auto& sequence : sequences) {
        // A new machine for each sequence, because their times overlap and remembered hosts or
        // apps would leak into the next.
        SuiteStateMachine machine;
        run(machine, sequence.steps, sequence.name);
    }
}

TEST(SuiteStateMachine, StoppedAppsStayListedForAMinute) {
    SuiteStateMachine machine;
    const auto update = [&](std::vector<GlanceRecord> records, double now) {
        std::map<SuiteApp, GlanceRecord> map;
        for (auto& value : records) map.insert_or_assign(value.app, value);
        machine.update(map, now);
    };
    // Both apps have to be seen running first, since that is what earns vardle its later row as
    // not running.
    update({record(vardle, 398), record(welko, 398)}, 398);
    EXPECT_EQ(machine.rows(), (std::vector{SuiteRow::running(record(vardle, 398)), SuiteRow::running(record(welko, 398))}));
    const GlanceRecord stopped = record(vardle, 400, false, GlanceState::stopped);
    update({stopped, record(welko, 400)}, 400);
    EXPECT_EQ(machine.rows(), (std::vector{SuiteRow::notRunning(vardle), SuiteRow::running(record(welko, 400))}));
    // The minute runs from the last running record at 398, not from the stop at 400: 458 is
    // exactly 60 s later and still lists vardle, and 458.1 does not.
    update({stopped, record(welko, 458)}, 458);
    EXPECT_EQ(machine.rows(), (std::vector{SuiteRow::notRunning(vardle), SuiteRow::running(record(welko, 458))}));
    update({stopped, record(welko, 458.1)}, 458.1);
    EXPECT_EQ(machine.rows(), std::vector{SuiteRow::running(record(welko, 458.1))});
    // An app never seen fresh is never listed, whatever it wrote.
    update({record(lorrin, 400, false, GlanceState::stopped), record(welko, 459)}, 459);
    EXPECT_EQ(machine.rows(), std::vector{SuiteRow::running(record(welko, 459))});
}

TEST(SuiteStateMachine, RowsInCatalogueOrderAndTheWorstLevel) {
    SuiteStateMachine machine;
    // With no records at all there is nothing to warn about.
    EXPECT_EQ(machine.worstLevel(), GlanceLevel::ok);
    machine.update({{welko, record(welko, 10, false, GlanceState::running, GlanceLevel::notice)},
                    {zimto, record(zimto, 10, false, GlanceState::running, GlanceLevel::alert)},
                    {nolt, record(nolt, 10)},
                    {ferrasy, record(ferrasy, 10, false, GlanceState::running, GlanceLevel::alert)},
                    {vusko, record(vusko, 10)}},
                   10);
    std::vector<SuiteApp> apps;
    for (const SuiteRow& row : machine.rows()) apps.push_back(row.app());
    // Five apps wrote fresh records, but zimto and nolt do not participate and get no row.
    EXPECT_EQ(apps, (std::vector{ferrasy, vusko, welko}));
    EXPECT_EQ(machine.worstLevel(), GlanceLevel::alert);
    // Only not-running rows left: ok.
    machine.update({}, 20);
    // Only 10 s have passed since the apps were seen, so all three keep a row as not running.
    // Their earlier alert and notice no longer count.
    EXPECT_EQ(machine.rows().size(), 3u);
    EXPECT_EQ(machine.worstLevel(), GlanceLevel::ok);
}

TEST(SuiteStateMachine, ShowsOwnIcon) {
    SuiteStateMachine machine;
    // Before the suite is active, an app shows its own icon.
    EXPECT_TRUE(machine.showsOwnIcon(false));
    machine.update({{vardle, record(vardle, 100, true)}, {lorrin, record(lorrin, 100)}}, 100);
    EXPECT_FALSE(machine.showsOwnIcon(false));
    EXPECT_TRUE(machine.showsOwnIcon(true));
    // Nobody hosts any more, and 6 s since the host was seen at 100 is over the limit of 5. The
    // icon comes back although two apps still keep the suite active.
    machine.update({{vardle, record(vardle, 106)}, {lorrin, record(lorrin, 106)}}, 106);
    EXPECT_TRUE(machine.showsOwnIcon(false));
    EXPECT_TRUE(machine.showsOwnIcon(true));
}

TEST(SuiteStateMachine, MenuBarValues) {
    const GlanceMetric servers("servers", "Servers", 3.0, "", GlanceLevel::ok);
    const GlanceMetric agents("agents", "Agents busy", 1.0, "", GlanceLevel::alert);
    const GlanceMetric temp("temp", "Temp", 40.0, "C", GlanceLevel::ok);
    const GlanceMetric mode("mode", "Mode", StateWord::on, GlanceLevel::ok);
    SuiteStateMachine machine;
    // Ferrasy, lorrin and zimto all stand before vardle in the catalogue, and each is passed over
    // for its own reason: stopped, without metrics, not participating. That makes vardle the
    // default.
    machine.update({{welko, record(welko, 10, false, GlanceState::running, GlanceLevel::ok, {temp})},
                    {vardle, record(vardle, 10, false, GlanceState::running, GlanceLevel::ok, {servers, agents})},
                    {lorrin, record(lorrin, 10)},
                    {zimto, record(zimto, 10, false, GlanceState::running, GlanceLevel::ok, {mode})},
                    {ferrasy, record(ferrasy, 10, false, GlanceState::stopped, GlanceLevel::ok, {mode})}},
                   10);
    using Values = std::vector<std::pair<MetricRef, GlanceMetric>>;
    using Refs = std::vector<MetricRef>;
    const MetricRef vardleAgents{vardle, "agents"}, welkoTemp{welko, "temp"}, vardleServers{vardle, "servers"};
    // The fallback applies when nothing is chosen, not when the choice yields nothing: the last
    // two cases expect an empty result. The default takes the first metric, servers, although
    // agents has the higher level.
    const struct {
        const char* name;
        std::optional<Refs> chosen;
        Values expected;
    } cases[] = {
        {"no choice: first app with metrics, its first metric", std::nullopt, {{vardleServers, servers}}},
        {"an empty choice falls back the same way", Refs{}, {{vardleServers, servers}}},
        {"two chosen, in their order", Refs{welkoTemp, vardleAgents}, {{welkoTemp, temp}, {vardleAgents, agents}}},
        {"three chosen: the first two only", Refs{vardleAgents, welkoTemp, vardleServers},
         {{vardleAgents, agents}, {welkoTemp, temp}}},
        {"an app that is not running is left out", Refs{{ferrasy, "mode"}, welkoTemp}, {{welkoTemp, temp}}},
        {"a metric the record lacks is left out", Refs{{vardle, "missing"}, {lorrin, "x"}}, {}},
        {"a non-participating app is never shown", Refs{{zimto, "mode"}}, {}},
    };
    for (const auto& test : cases) EXPECT_EQ(machine.menuBarValues(test.chosen), test.expected) << test.name;

    SuiteStateMachine empty;
    // Lorrin runs but has no metrics, and zimto has one but does not participate, so even the
    // fallback finds nothing.
    empty.update({{lorrin, record(lorrin, 10)}, {zimto, record(zimto, 10, false, GlanceState::running,
                                                                GlanceLevel::ok, {mode})}},
                 10);
    EXPECT_TRUE(empty.menuBarValues(std::nullopt).empty());
}

} // namespace
} // namespace QuorvelSuite
