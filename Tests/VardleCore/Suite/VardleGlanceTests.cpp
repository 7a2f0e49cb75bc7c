/*
 * Checks how port rows and session statuses become the suite's summary. VardleCounts::make() boils
 * them down to six values, and VardleGlance turns those into labelled metrics and one overall
 * level. SuiteWatchdog::isStale() is tested apart from them and judges whether an earlier time is
 * too old.
 */
#include "VardleCore/Suite/VardleGlance.h"

#include "VardleCore/Suite/SuiteWatchdog.h"

#include <gtest/gtest.h>

namespace VardleCore {
namespace {

PortRow row(std::uint16_t port, AddressClass addressClass) {
    PortRow value;
    value.port = port;
    value.addressClass = addressClass;
    return value;
}

AgentStatus status(bool busy, bool runaway) {
    AgentStatus value;
    value.isBusy = busy;
    if (runaway) value.runaway = RunawayReason::cpu(95);
    return value;
}

// Ports 80 and 83 make the exposed count 2, since a port on one network isn't counted. The runaway
// flag stays false because "2@2" has a status but isn't among the ids. An unknown container count
// is kept as nullopt, not turned into 0.
TEST(VardleCounts, CountsPortsAndSessions) {
    const std::vector<PortRow> ports{row(80, AddressClass::allNetworks), row(81, AddressClass::thisMacOnly),
                                     row(82, AddressClass::oneNetwork), row(83, AddressClass::allNetworks)};
    const std::map<std::string, AgentStatus> statuses{
        {"1@1", status(true, false)}, {"2@2", status(false, true)}, {"3@3", status(false, false)}};
    // An id listed twice counts twice; an id without a status counts as neither.
    const std::vector<std::string> ids{"1@1", "1@1", "3@3", "9@9"};
    EXPECT_EQ(VardleCounts::make(ports, ids, statuses, 2, 1), (VardleCounts{4, 2, 2, 2, false, 1}));
    EXPECT_TRUE(VardleCounts::anyRunaway({"9@9", "2@2"}, statuses));
    EXPECT_FALSE(VardleCounts::anyRunaway({"9@9"}, statuses));
    EXPECT_EQ(VardleCounts::make({}, {}, {}, std::nullopt, 0), (VardleCounts{0, 0, std::nullopt, 0, false, 0}));
}

// An unknown container count leaves its metric out, while a known 0 is shown. A runaway session
// raises both the agents metric and the overall level to alert, and outranks unseen alerts, which
// alone give just notice and change no metric.
TEST(VardleGlance, MetricsAndLevels) {
    using L = SuiteLevel;
    const struct {
        const char* name;
        VardleCounts counts;
        std::vector<SuiteMetric> metrics;
        SuiteLevel level;
    } cases[] = {
        {"containers not yet known",
         {5, 1, std::nullopt, 2, false, 0},
         {{"servers", "Servers", 5, L::ok}, {"exposed", "Open to network", 1, L::ok}, {"agents", "Agents busy", 2, L::ok}},
         L::ok},
        {"no containers running",
         {5, 1, 0, 2, false, 0},
         {{"servers", "Servers", 5, L::ok},
          {"exposed", "Open to network", 1, L::ok},
          {"containers", "Containers", 0, L::ok},
          {"agents", "Agents busy", 2, L::ok}},
         L::ok},
        {"a runaway session with unseen alerts",
         {0, 0, std::nullopt, 0, true, 3},
         {{"servers", "Servers", 0, L::ok}, {"exposed", "Open to network", 0, L::ok}, {"agents", "Agents busy", 0, L::alert}},
         L::alert},
        {"unseen alerts only",
         {1, 0, 4, 1, false, 1},
         {{"servers", "Servers", 1, L::ok},
          {"exposed", "Open to network", 0, L::ok},
          {"containers", "Containers", 4, L::ok},
          {"agents", "Agents busy", 1, L::ok}},
         L::notice},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(VardleGlance::metrics(test.counts), test.metrics) << test.name;
        EXPECT_EQ(VardleGlance::level(test.counts), test.level) << test.name;
    }
    EXPECT_EQ(VardleGlance::ttl, 30);
    EXPECT_EQ(suiteLevelFromRawValue("notice"), SuiteLevel::notice);
    EXPECT_EQ(suiteLevelFromRawValue("Notice"), std::nullopt);
}

// The age must exceed the limit: 1000 - 850 = 150 is still fresh under the default limit, 150.5 is
// stale. With a limit of 10, an age of 10 is fresh and 10.1 is stale. Without an earlier time the
// answer is false.
TEST(SuiteWatchdog, StaleStrictlyAfterTheLimit) {
    EXPECT_FALSE(SuiteWatchdog::isStale(std::nullopt, 1000));
    EXPECT_FALSE(SuiteWatchdog::isStale(850, 1000));
    EXPECT_TRUE(SuiteWatchdog::isStale(849.5, 1000));
    EXPECT_FALSE(SuiteWatchdog::isStale(990, 1000, 10));
    EXPECT_TRUE(SuiteWatchdog::isStale(989.9, 1000, 10));
}

} // namespace
} // namespace VardleCore
