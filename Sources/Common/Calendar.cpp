#include "Common/Calendar.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <date/tz.h>

// The POSIX rules come from the date library's own header, which defines one
// function out of line: this is the one file that includes it. One of its
// functions opens both date and std::chrono, whose hh_mm_ss then clash under
// C++20; within the header the name means date's, through an alias.
namespace date {
template <class Duration>
using hh_mm_ss_of_date = hh_mm_ss<Duration>;
}
#define hh_mm_ss hh_mm_ss_of_date
#include <date/ptz.h>
#undef hh_mm_ss
#include <unicode/basictz.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/rbtz.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>
#include <unicode/unistr.h>

namespace Common {

struct Calendar::PosixZone {
    Posix::time_zone zone;
    std::string text;
};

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
template <class Zone>
sys_seconds instantIn(const Zone& zone, date::local_seconds local) {
    const date::local_info info = zone.get_info(local);
    switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
        return fromDate(date::sys_seconds{local.time_since_epoch()} - info.first.offset);
    case date::local_info::nonexistent:
    default:
        return fromDate(info.second.begin);
    }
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

// An unsigned decimal of at most `digits` digits at text[i], within [low, high].
bool readNumber(std::string_view text, std::size_t& i, std::size_t digits, unsigned low, unsigned high) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < digits && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    }
    return i > start && value >= low && value <= high;
}

// The ranges POSIX sets for the rules of a change of clocks, each "Jn",
// "n" or "Mm.w.d" with an optional "/time", which the parser itself takes
// only by their number of digits.
bool rulesInRange(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return true;
    std::string_view rest = text.substr(comma + 1);
    while (!rest.empty()) {
        const auto next = rest.find(',');
        std::string_view rule = rest.substr(0, next);
        rule = rule.substr(0, rule.find('/'));
        std::size_t i = 0;
        bool good = false;
        if (rule.starts_with('J')) {
            i = 1;
            good = readNumber(rule, i, 3, 1, 365);
        } else if (rule.starts_with('M')) {
            i = 1;
            good = readNumber(rule, i, 2, 1, 12) && i < rule.size() && rule[i++] == '.' &&
                   readNumber(rule, i, 1, 1, 5) && i < rule.size() && rule[i++] == '.' &&
                   readNumber(rule, i, 1, 0, 6);
        } else {
            good = readNumber(rule, i, 3, 0, 365);
        }
        if (!good || i != rule.size()) return false;
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return true;
}

std::optional<Posix::time_zone> parsedRule(std::string_view text) {
    try {
        return Posix::time_zone(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Milliseconds of an offset, for ICU.
std::int32_t milliseconds(std::chrono::seconds offset) { return static_cast<std::int32_t>(offset.count() * 1000); }
UDate udate(date::sys_seconds time) { return static_cast<UDate>(time.time_since_epoch().count()) * 1000.0; }

// The same offsets as a POSIX rule, for ICU: one fixed offset, or every
// change of clocks the rule makes from 1900 to 2300 (ICU keeps the last
// offset beyond them).
std::unique_ptr<icu::TimeZone> icuZoneOf(const Posix::time_zone& zone, const std::string& text) {
    using namespace date::literals;
    const icu::UnicodeString id = icu::UnicodeString::fromUTF8(text);
    date::sys_seconds time{date::sys_days{1900_y / date::January / 1}};
    const date::sys_seconds last{date::sys_days{2300_y / date::January / 1}};
    const date::sys_info first = zone.get_info(time);
    const auto raw = [](const date::sys_info& info) { return milliseconds(info.offset - info.save); };
    const auto saving = [](const date::sys_info& info) {
        return milliseconds(std::chrono::duration_cast<std::chrono::seconds>(info.save));
    };
    if (first.end >= last) return std::make_unique<icu::SimpleTimeZone>(milliseconds(first.offset), id);

    std::vector<UDate> toSaving;
    std::vector<UDate> toStandard;
    std::optional<date::sys_info> savingInfo;
    std::optional<date::sys_info> standardInfo;
    while (time < last) {
        const date::sys_info info = zone.get_info(time);
        if (info.end <= time) break;
        time = info.end;
        const date::sys_info next = zone.get_info(time);
        if (next.save != std::chrono::minutes{0}) {
            toSaving.push_back(udate(time));
            savingInfo = next;
        } else {
            toStandard.push_back(udate(time));
            standardInfo = next;
        }
    }
    auto fixed = [&] { return std::make_unique<icu::SimpleTimeZone>(raw(first), id); };
    if (!savingInfo || !standardInfo) return fixed();
    auto rules = std::make_unique<icu::RuleBasedTimeZone>(
        id, new icu::InitialTimeZoneRule(icu::UnicodeString::fromUTF8(first.abbrev), raw(first), saving(first)));
    UErrorCode status = U_ZERO_ERROR;
    const auto add = [&](const date::sys_info& info, std::int32_t dst, const std::vector<UDate>& starts) {
        if (U_FAILURE(status)) return;
        rules->addTransitionRule(new icu::TimeArrayTimeZoneRule(icu::UnicodeString::fromUTF8(info.abbrev), raw(info),
                                                                dst, starts.data(),
                                                                static_cast<std::int32_t>(starts.size()),
                                                                icu::DateTimeRule::UTC_TIME),
                                 status);
    };
    add(*savingInfo, saving(*savingInfo), toSaving);
    add(*standardInfo, 0, toStandard);
    rules->complete(status);
    if (U_FAILURE(status)) return fixed();
    return rules;
}

} // namespace

// The zone behind a calendar: the POSIX rule when there is one, else the
// database's zone (UTC's own counts when even that is missing).
struct CalendarZone {
    static date::local_seconds localTime(const Calendar& calendar, TimePoint time) {
        const auto seconds = toDate(wholeSeconds(time));
        if (calendar.rule) return calendar.rule->zone.to_local(seconds);
        if (calendar.zone == nullptr) return date::local_seconds{seconds.time_since_epoch()};
        return calendar.zone->to_local(seconds);
    }

    static sys_seconds instantOf(const Calendar& calendar, date::local_seconds local) {
        if (calendar.rule) return instantIn(calendar.rule->zone, local);
        if (calendar.zone == nullptr) return sys_seconds{local.time_since_epoch()};
        return instantIn(*calendar.zone, local);
    }

    // A POSIX rule as libc reads TZ when the database has no such name.
    static std::shared_ptr<const Calendar::PosixZone> parse(std::string_view text) {
        if (!text.empty() && text.front() == ':') return nullptr; // a file name, never a rule
        // Printable ASCII only: the parser's character tests take no other bytes.
        if (text.empty() || text.size() > 128 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
            return nullptr;
        }
        if (!rulesInRange(text)) return nullptr;
        auto zone = parsedRule(text);
        if (!zone) return nullptr;
        if (text.find(',') == std::string_view::npos) {
            // A daylight-saving name without rules: libc takes the rules of its
            // default zone, the usual ones. Only a rule with such a name parses
            // with rules added.
            if (auto withRules = parsedRule(std::string(text) + ",M3.2.0,M11.1.0")) zone = std::move(withRules);
        }
        return std::make_shared<const Calendar::PosixZone>(Calendar::PosixZone{std::move(*zone), std::string(text)});
    }

    static Calendar make(const date::time_zone* zone, std::shared_ptr<const Calendar::PosixZone> rule) {
        return Calendar(zone, std::move(rule));
    }
};

namespace {

// ICU's formatters without a zone of their own follow the live zone too.
void applyToFormatters(const Calendar& calendar) {
    static std::mutex lock;
    static std::optional<std::string> applied;
    std::lock_guard guard(lock);
    const std::string name = calendar.zoneName();
    if (name == applied) return;
    applied = name;
    icu::TimeZone::adoptDefault(calendar.icuTimeZone().release());
}

Calendar liveCalendar() {
    if (const char* tz = std::getenv("TZ")) {
        if (const date::time_zone* zone = zoneOfTZ(tz)) return CalendarZone::make(zone, nullptr);
        if (auto rule = CalendarZone::parse(tz)) return CalendarZone::make(nullptr, std::move(rule));
    }
    try {
        if (const date::time_zone* zone = date::current_zone()) return CalendarZone::make(zone, nullptr);
    } catch (const std::exception&) {
    }
    return CalendarZone::make(utcZone(), nullptr);
}

} // namespace

Calendar Calendar::current() {
    Calendar calendar = liveCalendar();
    applyToFormatters(calendar);
    return calendar;
}

std::optional<Calendar> Calendar::named(std::string_view zoneName) {
    try {
        return Calendar(date::locate_zone(zoneName), nullptr);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Calendar> Calendar::posixRule(std::string_view rule) {
    auto zone = CalendarZone::parse(rule);
    if (!zone) return std::nullopt;
    return Calendar(nullptr, std::move(zone));
}

Calendar Calendar::utc() { return Calendar(utcZone(), nullptr); }

std::string Calendar::zoneName() const {
    if (rule) return rule->text;
    return zone == nullptr ? std::string("UTC") : std::string(zone->name());
}

bool Calendar::operator==(const Calendar& other) const {
    if (rule || other.rule) return rule && other.rule && rule->zone == other.rule->zone;
    return zone == other.zone;
}

std::unique_ptr<icu::TimeZone> Calendar::icuTimeZone() const {
    if (rule) return icuZoneOf(rule->zone, rule->text);
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneName())));
}

CivilDate Calendar::civilDate(TimePoint time) const {
    const date::year_month_day day{date::floor<date::days>(CalendarZone::localTime(*this, time))};
    return CivilDate{static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
                     static_cast<int>(static_cast<unsigned>(day.day()))};
}

TimePoint Calendar::startOfDay(TimePoint time) const {
    const auto midnight = date::floor<date::days>(CalendarZone::localTime(*this, time));
    // The start of the day containing a representable time is representable,
    // except within a day of the clock's very first instant.
    return timePoint(CalendarZone::instantOf(*this, date::local_seconds{midnight})).value_or(time);
}

std::optional<TimePoint> Calendar::startOfDay(CivilDate value) const {
    const auto days = carriedDays(value);
    if (!days) return std::nullopt;
    return timePoint(CalendarZone::instantOf(*this, date::local_seconds{*days}));
}

std::optional<TimePoint> Calendar::addingDays(std::int64_t days, TimePoint time) const {
    if (days < -200000 || days > 200000) return std::nullopt;
    const date::local_seconds local = CalendarZone::localTime(*this, time) + date::days{days};
    const auto moved = timePoint(CalendarZone::instantOf(*this, local));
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
    format->adoptTimeZone(icuTimeZone().release());
    icu::UnicodeString text;
    format->format(milliseconds, text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace Common
