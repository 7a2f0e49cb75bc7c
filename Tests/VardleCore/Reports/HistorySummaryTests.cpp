#include "VardleCore/Reports/HistorySummary.h"

#include <gtest/gtest.h>

#include "ReportsFixtures.h"

namespace VardleCore {
namespace {

using namespace ReportsTesting;
using Common::Calendar;
using Day = HistorySummary::Day;
using PortSeen = HistorySummary::PortSeen;

HistoryPort port(std::int64_t number, std::string process, const char* exposure = "This Mac only",
                 std::optional<std::string> project = std::nullopt) {
    return HistoryPort{number, std::move(process), exposure, std::move(project)};
}

HistoryEntry record(const char* time, std::vector<HistoryPort> ports, std::size_t sessions = 0) {
    HistoryEntry entry{utc(time), std::move(ports), {}};
    entry.sessions.resize(sessions, HistorySession{"Codex", std::nullopt, std::nullopt, 1});
    return entry;
}

TEST(HistorySummary, NoRecordsGiveEmptyLists) {
    EXPECT_EQ(HistorySummary::make({}, Calendar::utc()), HistorySummary{});
}

TEST(HistorySummary, DaysAndListenersFromRecordsInAnyOrder) {
    // Given out of time order, over the 8th, 10th and 11th (no record on the 9th).
    const std::vector<HistoryEntry> records{
        record("2026-03-10T12:00:00Z", {port(3000, "node", "All networks"), port(5432, "postgres")}, 2),
        record("2026-03-08T09:00:00Z", {port(3000, "node"), port(3000, "deno")}, 1),
        record("2026-03-11T00:00:01Z", {port(3000, "node", "This Mac only", "~/a"), port(3000, "node"), port(80, "nginx")}),
        record("2026-03-10T08:00:00Z", {}, 3),
        record("2026-03-11T00:00:00Z", {port(5432, "postgres", "One network", "~/db")}, 1),
        record("2026-03-11T00:00:01Z", {port(8080, "java")}),
    };
    const HistorySummary summary = HistorySummary::make(records, Calendar::utc());

    EXPECT_EQ(summary.days, (std::vector<Day>{
                                {utc("2026-03-11T00:00:00Z"), 3, 4, 1}, // node counted once with two projects
                                {utc("2026-03-10T00:00:00Z"), 2, 2, 3}, // an empty record still counts
                                {utc("2026-03-08T00:00:00Z"), 1, 2, 1}, // one port number, two processes
                            }));
    EXPECT_EQ(summary.portsSeen,
              (std::vector<PortSeen>{
                  // Last seen in the same record: the higher port first.
                  {8080, "java", utc("2026-03-11T00:00:01Z"), utc("2026-03-11T00:00:01Z"), 1, false},
                  // Twice in one record: two listings; all networks once stays.
                  {3000, "node", utc("2026-03-08T09:00:00Z"), utc("2026-03-11T00:00:01Z"), 4, true},
                  {80, "nginx", utc("2026-03-11T00:00:01Z"), utc("2026-03-11T00:00:01Z"), 1, false},
                  {5432, "postgres", utc("2026-03-10T12:00:00Z"), utc("2026-03-11T00:00:00Z"), 2, false},
                  {3000, "deno", utc("2026-03-08T09:00:00Z"), utc("2026-03-08T09:00:00Z"), 1, false},
              }));
}

TEST(HistorySummary, DaysFollowTheCalendarsZone) {
    // A second after local midnight in Berlin is the new day there, and still
    // the day before in New York.
    const std::vector<HistoryEntry> records{record("2026-03-28T22:59:59Z", {port(1, "a")}),
                                            record("2026-03-28T23:00:01Z", {port(2, "b")}),
                                            // The night the clocks go forward: still the 29th.
                                            record("2026-03-29T21:59:59Z", {port(3, "c")})};
    const auto berlin = Calendar::named("Europe/Berlin");
    const auto newYork = Calendar::named("America/New_York");
    ASSERT_TRUE(berlin && newYork);
    EXPECT_EQ(HistorySummary::make(records, *berlin).days,
              (std::vector<Day>{{utc("2026-03-28T23:00:00Z"), 2, 2, 0}, {utc("2026-03-27T23:00:00Z"), 1, 1, 0}}));
    EXPECT_EQ(HistorySummary::make(records, *newYork).days,
              (std::vector<Day>{{utc("2026-03-29T04:00:00Z"), 1, 1, 0}, {utc("2026-03-28T04:00:00Z"), 2, 2, 0}}));
}

TEST(HistorySummary, TheBuilderGivesWhatMakeGives) {
    std::vector<HistoryEntry> records;
    for (int i = 0; i < 200; ++i) {
        records.push_back(HistoryEntry{utc("2026-03-01T00:00:00Z") + std::chrono::minutes(97 * ((i * 37) % 200)),
                                       {port(3000 + i % 7, "p" + std::to_string(i % 3), i % 5 ? "One network" : "All networks")},
                                       {}});
    }
    HistorySummary::Builder builder(Calendar::utc());
    for (auto it = records.rbegin(); it != records.rend(); ++it) builder.add(*it);
    EXPECT_EQ(builder.finish(), HistorySummary::make(records, Calendar::utc()));
}

} // namespace
} // namespace VardleCore
