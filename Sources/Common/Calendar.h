#pragma once
// The Gregorian calendar in one time zone: the day a time falls on, the start
// of a day, and day arithmetic that keeps the wall-clock time across changes
// of daylight-saving time. Zones come from the system's time-zone database,
// or from a POSIX TZ rule ("XYZ-13", "EST5EDT,M3.2.0,M11.1.0") that names no
// zone of it.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unicode/uversion.h>

#include "Common/TimeText.h"

namespace date {
class time_zone;
}

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace Common {

// A calendar day as year, month and day of the month.
struct CivilDate {
    int year = 1970;
    int month = 1;
    int day = 1;

    auto operator<=>(const CivilDate&) const = default;
    bool operator==(const CivilDate&) const = default;
};

class Calendar {
public:
    // The live calendar, the one zone that day files, their pruning, the
    // history digest and every view use: TZ when it names a zone the
    // database knows ("Area/City", ":Area/City" or an absolute path to a zone
    // file), else TZ as a POSIX rule when it is a valid one, else
    // /etc/localtime, else UTC. Read anew at each call; ICU's formatters
    // without a zone of their own are set to follow it.
    static Calendar current();
    // The calendar of a named zone ("Europe/Berlin"), or nothing for an
    // unknown name.
    static std::optional<Calendar> named(std::string_view zoneName);
    // The calendar of a POSIX TZ rule: a standard name and offset ("XYZ-13"
    // is 13 hours east of UTC), optionally a daylight-saving name, offset and
    // the rules of its start and end ("EST5EDT,M3.2.0,M11.1.0"); a
    // daylight-saving name without rules follows the usual ones, from the
    // second Sunday of March to the first Sunday of November, as libc does.
    // Nothing for a text that is no such rule.
    static std::optional<Calendar> posixRule(std::string_view rule);
    static Calendar utc();

    // The zone's name in the time-zone database, or the POSIX rule's text.
    std::string zoneName() const;

    // A new ICU zone with the same offsets at every time, for formatters.
    std::unique_ptr<icu::TimeZone> icuTimeZone() const;

    // Year, month and day of the time in this zone.
    CivilDate civilDate(TimePoint time) const;

    // The first instant of the day in this zone: local midnight, or the first
    // local time after it when midnight is skipped by a change of clocks.
    TimePoint startOfDay(TimePoint time) const;

    // The start of the given day. Month and day out of their ranges carry over
    // (month 13 is January of the next year, day 0 the last of the month
    // before); nothing when the day lies outside what a time point holds.
    std::optional<TimePoint> startOfDay(CivilDate date) const;

    // The same wall-clock time `days` calendar days later (earlier when
    // negative), so a day is 23 or 25 hours across a change of clocks; nothing
    // when the result lies outside what a time point holds.
    std::optional<TimePoint> addingDays(std::int64_t days, TimePoint time) const;

    // The time as a localised date with a short month name and a time with
    // seconds ("Mar 28, 2026, 11:59:59 PM" in "en_US"), in this zone. An
    // empty locale name is the user's locale (from the environment, never
    // from the process's C locale).
    std::string dateTimeText(TimePoint time, std::string_view locale = {}) const;

    bool operator==(const Calendar& other) const;

private:
    struct PosixZone; // a parsed POSIX rule and its text
    friend struct CalendarZone;

    Calendar(const date::time_zone* zone_, std::shared_ptr<const PosixZone> rule_)
        : zone(zone_), rule(std::move(rule_)) {}

    const date::time_zone* zone;          // used when there is no rule
    std::shared_ptr<const PosixZone> rule;
};

} // namespace Common
