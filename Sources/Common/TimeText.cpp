/*
 * Converts between clock time points and ISO 8601 text in UTC. Writing floors the time to whole
 * seconds, splits it into date and clock fields and pads each one. Parsing checks the fixed layout
 * and the field ranges, builds the local time in whole seconds, subtracts the offset and passes
 * the result to timePoint, which refuses what the clock's finer unit cannot hold.
 */
#include "Common/TimeText.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace Common {
namespace {

using std::chrono::sys_seconds;

// The width counts digits only, so -5 with width 4 gives "-0005". A longer number is written in
// full, never cut.
void appendPadded(std::string& out, long long value, int width) {
    std::array<char, 24> digits{};
    const bool negative = value < 0;
    // Negating as unsigned also works for the most negative value, whose magnitude does not fit in
    // a long long.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)error;
    if (negative) out += '-';
    for (auto length = end - digits.data(); length < width; ++length) out += '0';
    out.append(digits.data(), end);
}

// A fixed number of decimal digits at text[at], or nothing.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        // Signs and blanks are refused too, so "+1" is not a two-digit field.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<TimePoint> timePoint(sys_seconds seconds) {
    using Rep = TimePoint::duration::rep;
    constexpr auto perSecond = std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(1)).count();
    const auto count = seconds.time_since_epoch().count();
    // Compares against the limits divided by perSecond, because multiplying first could overflow
    // before the check. The division cuts toward zero, so a few seconds at the very edge may be
    // refused as well.
    if (count > std::numeric_limits<Rep>::max() / perSecond || count < std::numeric_limits<Rep>::min() / perSecond) {
        return std::nullopt;
    }
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(seconds.time_since_epoch()));
}

double secondsBetween(TimePoint later, TimePoint earlier) {
    TimePoint::duration::rep difference = 0;
    // Two far-apart times can differ by more than the tick type holds; the result is then the
    // largest or lowest finite double, with the sign of the true difference.
    if (__builtin_sub_overflow(later.time_since_epoch().count(), earlier.time_since_epoch().count(), &difference)) {
        return later > earlier ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    }
    return std::chrono::duration<double>(TimePoint::duration(difference)).count();
}

// Floors rather than cutting toward zero, so times before 1970 also go to the earlier second: half
// a second before the epoch is 23:59:59 on 1969-12-31.
sys_seconds wholeSeconds(TimePoint time) { return std::chrono::floor<std::chrono::seconds>(time); }

std::string iso8601Text(TimePoint time) {
    const sys_seconds seconds = wholeSeconds(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    // day is floored as well, so the remainder lies from 0 up to 86399 seconds even for times
    // before the epoch.
    const std::chrono::hh_mm_ss clock{seconds - day};
    std::string out;
    out.reserve(20);
    appendPadded(out, static_cast<int>(date.year()), 4);
    out += '-';
    appendPadded(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    appendPadded(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    appendPadded(out, clock.hours().count(), 2);
    out += ':';
    appendPadded(out, clock.minutes().count(), 2);
    out += ':';
    appendPadded(out, clock.seconds().count(), 2);
    out += 'Z';
    return out;
}

std::string isoDateText(TimePoint time) {
    std::string text = iso8601Text(time);
    // The "T" is always found, since iso8601Text writes it right after the date.
    text.resize(text.find('T'));
    return text;
}

std::optional<TimePoint> parseISO8601(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS is 19 characters, then Z or +HH:MM.
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    // The size check above keeps every fixed position read from here on inside the text.
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 5, 2);
    const auto day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2);
    const auto minute = digitsAt(text, 14, 2);
    const auto second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    // A leap second written as 60 is refused.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Catches what the digit checks let through, such as month 13 or February 30.
    if (!date.ok()) return std::nullopt;

    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        const char sign = text[19];
        const auto offsetHours = digitsAt(text, 20, 2);
        const auto offsetMinutes = digitsAt(text, 23, 2);
        if ((sign != '+' && sign != '-') || text[22] != ':' || !offsetHours || !offsetMinutes) return std::nullopt;
        if (*offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // The offset is at most 23:59 either way; "-05:30" gives -19800 seconds.
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (sign == '-' ? -1 : 1);
    }
    const sys_seconds local = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                              std::chrono::minutes(*minute) + std::chrono::seconds(*second);
    // Local time is UTC plus the offset, so the offset is subtracted: 12:00:00+02:00 becomes
    // 10:00:00Z. A well-formed date beyond the clock's range still gives nothing.
    return timePoint(local - std::chrono::seconds(offsetSeconds));
}

} // namespace Common
