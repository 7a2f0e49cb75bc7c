/*
 * Tests days, day arithmetic and the choice of zone in Calendar against fixed UTC times, with the
 * emphasis on changes of clocks. Tests of the live zone set TZ through ScopedTZ, which restores it
 * at the end of its scope. POSIX rules are compared with libc and with ICU, so that dates and
 * formatted text agree with the platform.
 */
#include "Common/Calendar.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace Common {
namespace {

using namespace std::chrono;

// A text that does not parse fails the test but does not stop it; the epoch stands in so that the
// remaining checks still run.
TimePoint utc(const char* text) {
    const auto time = parseISO8601(text);
    EXPECT_TRUE(time.has_value()) << text;
    return time.value_or(TimePoint{});
}

Calendar zone(const char* name) {
    const auto calendar = Calendar::named(name);
    EXPECT_TRUE(calendar.has_value()) << name << " is missing from the time-zone database";
    return calendar.value_or(Calendar::utc());
}

TEST(Calendar, DayOfATimeDependsOnTheZone) {
    const TimePoint lateEvening = utc("2026-03-28T23:30:00Z");
    EXPECT_EQ(Calendar::utc().civilDate(lateEvening), (CivilDate{2026, 3, 28}));
    // Berlin is still on winter time, UTC+1, so 23:30Z is 00:30 on the 29th.
    EXPECT_EQ(zone("Europe/Berlin").civilDate(lateEvening), (CivilDate{2026, 3, 29}));
    EXPECT_EQ(zone("America/New_York").civilDate(lateEvening), (CivilDate{2026, 3, 28}));
    EXPECT_EQ(zone("Europe/Berlin").zoneName(), "Europe/Berlin");
}

TEST(Calendar, StartOfDayAroundChangesOfClocks) {
    const Calendar berlin = zone("Europe/Berlin");
    const struct {
        const char* time;
        const char* start;
    } cases[] = {
        {"2026-03-29T12:00:00Z", "2026-03-28T23:00:00Z"}, // the day the clocks go forward starts in winter time
        {"2026-03-30T12:00:00Z", "2026-03-29T22:00:00Z"},
        {"2026-10-25T12:00:00Z", "2026-10-24T22:00:00Z"}, // the 25-hour day starts in summer time
        {"2026-10-25T22:59:59Z", "2026-10-24T22:00:00Z"},
        {"2026-10-25T23:00:00Z", "2026-10-25T23:00:00Z"},
    };
    // The last two rows lie one second apart across midnight: 22:59:59Z is 23:59:59 in winter time
    // and still belongs to the day that began at 22:00Z.
    for (const auto& c : cases) EXPECT_EQ(berlin.startOfDay(utc(c.time)), utc(c.start)) << c.time;

    // Where the clocks jump from 00:00 to 01:00 the day starts at 01:00.
    EXPECT_EQ(zone("America/Santiago").startOfDay(CivilDate{2026, 9, 6}), utc("2026-09-06T04:00:00Z"));
}

TEST(Calendar, SixDaysBackAcrossAChangeOfClocksIsNot144Hours) {
    const Calendar berlin = zone("Europe/Berlin");
    const TimePoint spring = berlin.startOfDay(utc("2026-03-31T10:00:00Z"));
    const TimePoint autumn = berlin.startOfDay(utc("2026-10-27T10:00:00Z"));
    // Midnight on 31 March is 22:00Z on the 30th, and midnight on 25 March is 23:00Z on the 24th:
    // 6 days less one hour. In autumn the repeated hour makes it 145.
    EXPECT_EQ(spring - *berlin.addingDays(-6, spring), hours(143));
    EXPECT_EQ(autumn - *berlin.addingDays(-6, autumn), hours(145));
    EXPECT_EQ(*berlin.addingDays(-6, autumn), utc("2026-10-20T22:00:00Z"));
    // The fraction of a second stays.
    const TimePoint fractional = utc("2026-03-28T12:00:00Z") + milliseconds(250);
    // The local clock time is kept, not the distance: 13:00 in winter time becomes 13:00 in summer
    // time, which is 11:00Z, 23 hours later.
    EXPECT_EQ(*berlin.addingDays(1, fractional), utc("2026-03-29T11:00:00Z") + milliseconds(250));
    // About 400 years back is out of range and must give nothing rather than a wrong time.
    EXPECT_FALSE(berlin.addingDays(-400 * 365, spring).has_value());
}

TEST(Calendar, DaysOutOfRangeCarryOver) {
    const Calendar calendar = Calendar::utc();
    const struct {
        CivilDate date;
        const char* start;
    } cases[] = {
        {{2026, 3, 10}, "2026-03-10T00:00:00Z"}, {{2026, 13, 1}, "2027-01-01T00:00:00Z"},
        {{2026, 3, 0}, "2026-02-28T00:00:00Z"},  {{2024, 3, 0}, "2024-02-29T00:00:00Z"},
        {{2026, 0, 5}, "2025-12-05T00:00:00Z"},  {{2026, 2, 31}, "2026-03-03T00:00:00Z"},
        {{2026, 99, 99}, "2034-06-07T00:00:00Z"},
    };
    // Months carry before days. For {2026, 99, 99}, month 99 is 8 years and 3 months, so March
    // 2034; day 99 counted from 1 March passes the 92 days of March to May and lands on 7 June.
    for (const auto& c : cases) {
        EXPECT_EQ(calendar.startOfDay(c.date), utc(c.start)) << c.start;
    }
    EXPECT_FALSE(calendar.startOfDay(CivilDate{1, 1, 1}).has_value());
    EXPECT_FALSE(calendar.startOfDay(CivilDate{9999, 99, 99}).has_value());
}

TEST(Calendar, UnknownZoneNamesGiveNothing) {
    EXPECT_FALSE(Calendar::named("Nowhere/Atlantis").has_value());
    EXPECT_FALSE(Calendar::named("").has_value());
}

TEST(Calendar, CurrentCalendarIsTheMachinesZone) {
    const Calendar current = Calendar::current();
    EXPECT_FALSE(current.zoneName().empty());
    const TimePoint now = system_clock::now();
    EXPECT_LE(current.startOfDay(now), now);
    // A day on which the clocks go back lasts 25 hours, so 24 would fail late on such a day.
    EXPECT_GT(current.startOfDay(now), now - hours(26));
}

// Sets TZ (or unsets it for nothing) and puts it back when done.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* value) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        if (value) ::setenv("TZ", value, 1);
        else ::unsetenv("TZ");
    }
    // Calendar::current() is called after TZ is back because ICU's default zone is expected to
    // follow it; otherwise later tests could meet the zone of this scope.
    ~ScopedTZ() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        (void)Calendar::current();
    }

private:
    // Empty when TZ was not set, which differs from a TZ set to an empty string.
    std::optional<std::string> saved_;
};

// The live zone is TZ in every form libc takes from the database, and the
// machine's zone when TZ names none it knows.
TEST(Calendar, CurrentCalendarFollowsTZ) {
    // The guard ends with the lambda, so the machine's zone is read with TZ unset and TZ is
    // restored before the first case.
    const std::string machine = [] {
        const ScopedTZ none(nullptr);
        return Calendar::current().zoneName();
    }();
    const struct {
        const char* tz;
        std::string zone;
    } cases[] = {
        {"America/Adak", "America/Adak"},
        {":Pacific/Kiritimati", "Pacific/Kiritimati"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {":/usr/share/zoneinfo/posix/Europe/Berlin", "Europe/Berlin"},
        {"Nowhere/Atlantis", machine},
        {"", machine},
        {"/etc/passwd", machine},
        {nullptr, machine},
        // Rules the database does not name, as libc honours them.
        {"XYZ-13", "XYZ-13"},
        {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0"},
        // Invalid rules fall back: a name of two letters, a month 13.
        {"XY-13", machine},
        {"EST5EDT,M13.2.0,M11.1.0", machine},
    };
    for (const auto& c : cases) {
        // One guard for each row, so no row sees the TZ of the row before.
        const ScopedTZ tz(c.tz);
        EXPECT_EQ(Calendar::current().zoneName(), c.zone) << (c.tz ? c.tz : "(unset)");
    }
    // 22:00 in Adak on the 14th is already the 15th in UTC.
    const ScopedTZ adak("America/Adak");
    EXPECT_EQ(Calendar::current().civilDate(utc("2026-12-15T08:00:00Z")), (CivilDate{2026, 12, 14}));
    // Formatters without a zone of their own follow it.
    std::unique_ptr<icu::TimeZone> formatting(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    std::string name;
    formatting->getID(id).toUTF8String(name);
    EXPECT_EQ(name, "America/Adak");
}

// The offset libc gives for a time under TZ, in seconds east of UTC.
long libcOffset(const char* tz, TimePoint time) {
    // localtime_r need not look at TZ again by itself, so tzset() must follow the change.
    const ScopedTZ scoped(tz);
    ::tzset();
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local.tm_gmtoff;
}

TEST(Calendar, PosixRulesAreReadAsLibcReadsThem) {
    struct Case {
        const char* rule;
        bool valid;
    };
    // The sign in a POSIX rule counts westwards: "XYZ-13" is thirteen hours east of UTC. Angle
    // brackets allow digits and signs in a name, as in "<+0530>".
    const Case cases[] = {
        {"XYZ-13", true},
        {"EST5EDT,M3.2.0,M11.1.0", true},
        {"<+0530>-5:30", true},
        {"ABC5DEF", true},                         // daylight saving by the usual rules
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", true},    // southern hemisphere
        {"IST-1GMT0,M10.5.0,M3.5.0/1", true},      // "daylight saving" below the standard offset
        {"JJJ3KKK,J60,J300", true},                // Julian days without Feb 29
        {"NNN3OOO,59,300", true},                  // zero-based days with Feb 29
        {"XY-13", false},
        {"XYZ", false},
        {"", false},
        {":XYZ-13", false},
        {"EST5EDT,M13.2.0,M11.1.0", false},
        {"EST5EDT,M3.6.0,M11.1.0", false},
        {"EST5EDT,M3.2.0", false},
        {"EST5EDT,J0,J300", false},
        {"X\xC3\xA9Z-13", false},
    };
    std::vector<TimePoint> times;
    for (const char* day : {"2024-01-15", "2024-02-29", "2024-03-10", "2024-03-31", "2024-06-30", "2024-10-27",
                            "2024-11-03", "2026-07-01", "2026-12-31"}) {
        // 06:59:59Z and 07:00:00Z straddle the change of "EST5EDT,M3.2.0,M11.1.0" on 2024-03-10,
        // when 02:00 at UTC-5 is 07:00Z.
        for (const char* clock : {"T00:30:00Z", "T06:59:59Z", "T07:00:00Z", "T12:00:00Z", "T23:59:59Z"}) {
            times.push_back(utc((std::string(day) + clock).c_str()));
        }
    }
    for (const auto& c : cases) {
        const auto calendar = Calendar::posixRule(c.rule);
        ASSERT_EQ(calendar.has_value(), c.valid) << c.rule;
        // For an invalid rule the refusal is all there is to check.
        if (!calendar) continue;
        EXPECT_EQ(calendar->zoneName(), c.rule);
        const std::unique_ptr<icu::TimeZone> formatting = calendar->icuTimeZone();
        for (const TimePoint time : times) {
            const long offset = libcOffset(c.rule, time);
            // Shifting the time by libc's offset and reading the date in UTC gives the local date
            // without using the calendar under test.
            const TimePoint local = time + seconds(offset);
            const auto expected = Calendar::utc().civilDate(local);
            EXPECT_EQ(calendar->civilDate(time), expected) << c.rule << " at " << iso8601Text(time);
            EXPECT_EQ(calendar->startOfDay(time), calendar->startOfDay(expected)) << c.rule;
            std::int32_t raw = 0;
            std::int32_t saving = 0;
            UErrorCode status = U_ZERO_ERROR;
            // ICU takes milliseconds since 1970; false says that the time is UTC, not local.
            formatting->getOffset(duration<double, std::milli>(time.time_since_epoch()).count(), false, raw, saving,
                                  status);
            // Only the sum is compared, because libc's offset already includes daylight saving.
            // ICU counts in milliseconds, libc in seconds.
            EXPECT_EQ((raw + saving) / 1000, offset) << c.rule << " for ICU at " << iso8601Text(time);
        }
    }
}

TEST(Calendar, APosixRuleFromTZIsTheLiveZoneOfDaysAndFormatters) {
    const ScopedTZ tz("XYZ-13");
    const Calendar current = Calendar::current();
    // 12:00 UTC on the 15th is 01:00 on the 16th thirteen hours east.
    EXPECT_EQ(current.civilDate(utc("2026-12-15T12:00:00Z")), (CivilDate{2026, 12, 16}));
    EXPECT_EQ(current.startOfDay(utc("2026-12-15T12:00:00Z")), utc("2026-12-15T11:00:00Z"));
    EXPECT_EQ(current, *Calendar::posixRule("XYZ-13"));
    EXPECT_FALSE(current == Calendar::utc());
    std::unique_ptr<icu::TimeZone> formatting(icu::TimeZone::createDefault());
    EXPECT_EQ(formatting->getRawOffset(), 13 * 3600 * 1000);
    // Only the start of the text is compared, so what the formatter writes after the seconds is
    // left open.
    EXPECT_TRUE(current.dateTimeText(utc("2026-12-15T12:00:00Z"), "en_US").starts_with("Dec 16, 2026, 1:00:00"));
}

} // namespace
} // namespace Common
