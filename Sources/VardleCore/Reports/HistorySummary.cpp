/*
 * Folds history records one at a time into a digest per calendar day and one per pair of port and
 * process, then turns both into sorted lists. Records may be added in any order, and what is kept
 * grows with the distinct days and pairs, not with the number of records. Finishing copies the
 * digests and leaves them as they are.
 */
#include "VardleCore/Reports/HistorySummary.h"

#include <algorithm>

#include "Common/Hashing.h"
namespace VardleCore {

std::size_t HistorySummary::Builder::PairHash::operator()(const PortKey& key) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(key.first);
    Common::hashCombine(h, key.second);
    return h;
}

void HistorySummary::Builder::add(const HistoryEntry& entry) {
    // The day range is half-open and kept between calls, so the calendar is asked only when a
    // record falls outside the previous record's day.
    if (!lastDay || entry.time < lastDay->first || entry.time >= lastDay->second) {
        const Common::TimePoint start = calendar_.startOfDay(entry.time);
        const Common::TimePoint next =
            calendar_.addingDays(1, start).transform([this](auto t) { return calendar_.startOfDay(t); }).value_or(start);
        // When the calendar gives no later day start, the range ends just past this record, so a
        // later one looks its day up again.
        lastDay = std::pair(start, next > start ? next : entry.time + std::chrono::nanoseconds(1));
    }
    DayDigest& day = days_[lastDay->first.time_since_epoch().count()];
    day.samples += 1;
    day.mostSessions = std::max(day.mostSessions, static_cast<std::int64_t>(entry.sessions.size()));

    // firstSeen and lastSeen are the earliest and the latest time, whatever
    // the order in which records arrive.
    PortKey key;
    for (const HistoryPort& port : entry.ports) {
        key.first = port.port;
        key.second = port.process;
        // Repeats within a day add no key: port 8080 with the same process in two records counts
        // once here, but adds two to its samples below.
        day.ports.try_emplace(key, 0);
        auto [found, inserted] = ports_.try_emplace(key);
        PortSeen& seen = found->second;
        // Both times start from this record, as a default time left in place could win the min or
        // max below.
        if (inserted) {
            seen.port = port.port;
            seen.process = port.process;
            seen.firstSeen = entry.time;
            seen.lastSeen = entry.time;
        }
        seen.firstSeen = std::min(seen.firstSeen, entry.time);
        seen.lastSeen = std::max(seen.lastSeen, entry.time);
        seen.samples += 1;
        seen.everOnAllNetworks = seen.everOnAllNetworks || port.exposure == "All networks";
    }
}

HistorySummary HistorySummary::Builder::finish() const {
    HistorySummary summary;
    summary.days.reserve(days_.size());
    for (const auto& [start, digest] : days_) {
        summary.days.push_back(Day{Common::TimePoint(Common::TimePoint::duration(start)), digest.samples,
                                   static_cast<std::int64_t>(digest.ports.size()), digest.mostSessions});
    }
    // Each digest has its own day start, so no two dates tie.
    std::sort(summary.days.begin(), summary.days.end(), [](const Day& a, const Day& b) { return a.date > b.date; });

    summary.portsSeen.reserve(ports_.size());
    for (const auto& [key, seen] : ports_) summary.portsSeen.push_back(seen);
    // Latest first, then the higher port; the process name settles the rest
    // so that the order does not change from one run to the next.
    std::sort(summary.portsSeen.begin(), summary.portsSeen.end(), [](const PortSeen& a, const PortSeen& b) {
        if (a.lastSeen != b.lastSeen) return a.lastSeen > b.lastSeen;
        if (a.port != b.port) return a.port > b.port;
        return a.process < b.process;
    });
    return summary;
}

HistorySummary HistorySummary::make(const std::vector<HistoryEntry>& entries, const Common::Calendar& calendar) {
    Builder builder(calendar);
    for (const HistoryEntry& entry : entries) builder.add(entry);
    return builder.finish();
}

} // namespace VardleCore
