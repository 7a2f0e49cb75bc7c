#include "Common/Calendar.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <exception>
#include <memory>

#include <date/tz.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace Common {
namespace {

using std::chrono::sys_seconds;

const date::time_zone* utcZone() {
    try {
        return date::locate_zone("Etc/UTC");
    } catch (const std::exception&) {
        return nullptr;
    }
}

// date's own clock types hold the same counts as std::chrono's.
date::sys_seconds toDate(sys_seconds seconds) { return date::sys_seconds{seconds.time_since_epoch()}; }
sys_seconds fromDate(date::sys_seconds seconds) { return sys_seconds{seconds.time_since_epoch()}; }

// The UTC instant of a local time; a skipped local time maps to the moment
// the clocks changed, a repeated one to its first occurrence.
sys_seconds instantOf(const date::time_zone* zone, date::local_seconds local) {
    if (zone == nullptr) return sys_seconds{local.time_since_epoch()};
    const date::local_info info = zone->get_info(local);
    switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
        return fromDate(date::sys_seconds{local.time_since_epoch()} - info.first.offset);
    case date::local_info::nonexistent:
    default:
        return fromDate(info.second.begin);
    }
}

date::local_seconds localTime(const date::time_zone* zone, TimePoint time) {
    const auto seconds = toDate(wholeSeconds(time));
    if (zone == nullptr) return date::local_seconds{seconds.time_since_epoch()};
    return zone->to_local(seconds);
}

// Days with month and day carried over, within date's year range.
std::optional<date::local_days> carriedDays(CivilDate value) {
    // Years of four digits with any two-digit month and day stay far inside
    // date's range; anything much larger cannot be a time point anyway.
    if (value.year < -30000 || value.year > 30000 || value.month < -1200 || value.month > 1200 ||
        value.day < -100000 || value.day > 100000) {
        return std::nullopt;
    }
    const date::year_month first = date::year{value.year} / date::January + date::months{value.month - 1};
    return date::local_days{first / date::day{1}} + date::days{value.day - 1};
}

// The zone named by a TZ value in the forms libc accepts for the database:
// "Area/City", ":Area/City", or an absolute path to a zone file (a link to
// one is resolved). Nothing for an empty value or one the database does not
// know.
const date::time_zone* zoneOfTZ(std::string_view value) {
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    if (value.empty()) return nullptr;
    std::string name(value);
    if (name.front() == '/') {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(name, error);
        if (!error) name = resolved.string();
        const auto folder = name.rfind("/zoneinfo/");
        if (folder == std::string::npos) return nullptr;
        name.erase(0, folder + std::string_view("/zoneinfo/").size());
        // Copies of the database under posix/ carry the same names.
        if (name.starts_with("posix/")) name.erase(0, std::string_view("posix/").size());
    }
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ICU's formatters without a zone of their own follow the live zone too.
void applyToFormatters(const date::time_zone* zone) {
    static std::mutex lock;
    static const date::time_zone* applied = nullptr;
    std::lock_guard guard(lock);
    if (zone == applied) return;
    applied = zone;
    const std::string name = zone == nullptr ? std::string("UTC") : std::string(zone->name());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
}

const date::time_zone* liveZone() {
    if (const char* tz = std::getenv("TZ")) {
        if (const date::time_zone* zone = zoneOfTZ(tz)) return zone;
    }
    try {
        if (const date::time_zone* zone = date::current_zone()) return zone;
    } catch (const std::exception&) {
    }
    return utcZone();
}

} // namespace

Calendar Calendar::current() {
    const date::time_zone* zone = liveZone();
    applyToFormatters(zone);
    return Calendar(zone);
}

std::optional<Calendar> Calendar::named(std::string_view zoneName) {
    try {
        return Calendar(date::locate_zone(zoneName));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Calendar Calendar::utc() { return Calendar(utcZone()); }

std::string Calendar::zoneName() const { return zone == nullptr ? std::string("UTC") : std::string(zone->name()); }

CivilDate Calendar::civilDate(TimePoint time) const {
    const date::year_month_day day{date::floor<date::days>(localTime(zone, time))};
    return CivilDate{static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
                     static_cast<int>(static_cast<unsigned>(day.day()))};
}

TimePoint Calendar::startOfDay(TimePoint time) const {
    const auto midnight = date::floor<date::days>(localTime(zone, time));
    // The start of the day containing a representable time is representable,
    // except within a day of the clock's very first instant.
    return timePoint(instantOf(zone, date::local_seconds{midnight})).value_or(time);
}

std::optional<TimePoint> Calendar::startOfDay(CivilDate value) const {
    const auto days = carriedDays(value);
    if (!days) return std::nullopt;
    return timePoint(instantOf(zone, date::local_seconds{*days}));
}

std::optional<TimePoint> Calendar::addingDays(std::int64_t days, TimePoint time) const {
    if (days < -200000 || days > 200000) return std::nullopt;
    const date::local_seconds local = localTime(zone, time) + date::days{days};
    const auto moved = timePoint(instantOf(zone, local));
    if (!moved) return std::nullopt;
    return *moved + (time - TimePoint(std::chrono::duration_cast<TimePoint::duration>(
                                wholeSeconds(time).time_since_epoch())));
}

std::string Calendar::dateTimeText(TimePoint time, std::string_view locale) const {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, where));
    const double milliseconds = std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
    if (!format) return iso8601Text(time);
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneName())));
    icu::UnicodeString text;
    format->format(milliseconds, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace Common
