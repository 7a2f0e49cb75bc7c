#pragma once
// Points in time as text: the ISO 8601 internet date-time in UTC with whole
// seconds ("2026-03-29T00:59:59Z"), written and read. A fraction of a second
// is cut toward the past, before 1970 too.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Common {

// A point in time, as the system clock counts it (nanoseconds since 1970).
using TimePoint = std::chrono::system_clock::time_point;

// The point of a whole-second time, or nothing when the system clock cannot
// hold it (about 292 years either side of 1970).
std::optional<TimePoint> timePoint(std::chrono::sys_seconds seconds);

// later - earlier in seconds, exact to the nanosecond for spans the clock
// can count; spans beyond that give a huge value of the right sign.
double secondsBetween(TimePoint later, TimePoint earlier);

// The time cut to its second (toward the past).
std::chrono::sys_seconds wholeSeconds(TimePoint time);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the fraction of a second dropped.
std::string iso8601Text(TimePoint time);

// "YYYY-MM-DD", the day of the time in UTC.
std::string isoDateText(TimePoint time);

// Reads an internet date-time: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a
// numeric offset "+HH:MM" / "-HH:MM". No fraction of a second, no blanks,
// every field in its range (seconds 00 to 59). Nothing on any other text.
std::optional<TimePoint> parseISO8601(std::string_view text);

} // namespace Common
