#pragma once
// The digest of the last seven days that the History tab shows: one entry per
// calendar day with records (newest first) and one per listener, a port with
// the process on it (most recently seen first).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Calendar.h"
#include "Common/TimeText.h"
#include "VardleCore/Reports/HistoryRecord.h"

namespace VardleCore {

struct HistorySummary {
    struct Day {
        Common::TimePoint date;        // the start of the day
        std::int64_t samples = 0;      // records of the day
        std::int64_t distinctPorts = 0; // different (port, process) pairs among them
        std::int64_t mostSessions = 0; // the most agent sessions in one record

        bool operator==(const Day&) const = default;
    };

    struct PortSeen {
        std::int64_t port = 0;
        std::string process;
        Common::TimePoint firstSeen;
        Common::TimePoint lastSeen;
        std::int64_t samples = 0; // listings of this port with this process
        bool everOnAllNetworks = false;

        bool operator==(const PortSeen&) const = default;
    };

    // Builds a summary one record at a time, in any order, keeping only the
    // digest: a week of records need not be held in memory at once.
    class Builder {
    public:
        explicit Builder(Common::Calendar calendar) : calendar_(calendar) {}
        void add(const HistoryEntry& entry);
        HistorySummary finish() const;

    private:
        struct PairHash {
            std::size_t operator()(const std::pair<std::int64_t, std::string>& key) const noexcept;
        };
        using PortKey = std::pair<std::int64_t, std::string>;
        struct DayDigest {
            std::int64_t samples = 0;
            std::int64_t mostSessions = 0;
            std::unordered_map<PortKey, char, PairHash> ports;
        };

        Common::Calendar calendar_;
        // The day of the last record added, to skip the zone look-up for
        // records of the same day.
        std::optional<std::pair<Common::TimePoint, Common::TimePoint>> lastDay; // start, start of next day
        std::unordered_map<Common::TimePoint::rep, DayDigest> days_;
        std::unordered_map<PortKey, PortSeen, PairHash> ports_;
    };

    std::vector<Day> days;
    std::vector<PortSeen> portsSeen;

    // The summary of records in any order, days by the given calendar.
    static HistorySummary make(const std::vector<HistoryEntry>& entries, const Common::Calendar& calendar);

    bool operator==(const HistorySummary&) const = default;
};

} // namespace VardleCore
