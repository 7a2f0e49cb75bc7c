/*
 * Checks the conversion between clock times and UTC text of the form 2026-03-28T23:59:59Z, in both
 * directions. The tables build their times from seconds since 1970, and the same second is used
 * for writing and for reading with several zone offsets. Times before 1970 recur because there
 * rounding down and rounding toward zero differ. The last test joins writer and parser in a round
 * trip.
 */
#include "Common/TimeText.h"

#include <gtest/gtest.h>

namespace Common {
namespace {

using namespace std::chrono;

// The sum is made in nanoseconds, then cast to the clock's own tick. The extra part may be
// negative; on a clock coarser than a nanosecond the cast would drop the one in at(-1, -1), and
// "justBefore1970" would expect the wrong second.
TimePoint at(std::int64_t secondsSince1970, std::int64_t extraNanoseconds = 0) {
    return TimePoint(duration_cast<TimePoint::duration>(seconds(secondsSince1970) + nanoseconds(extraNanoseconds)));
}

struct WriteCase {
    const char* name;
    TimePoint time;
    const char* text;
};

class TimeTextWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(TimeTextWrite, WritesUTCWithWholeSecondsCutTowardThePast) {
    EXPECT_EQ(iso8601Text(GetParam().time), GetParam().text);
}

// Seconds round down, also below zero: -0.5 s becomes -1 and reads 23:59:59, where cutting toward
// zero would give 1970. One nanosecond before -1 s becomes -2, so 23:59:58.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeTextWrite,
    ::testing::Values(WriteCase{"epoch", at(0), "1970-01-01T00:00:00Z"},
                      WriteCase{"fractionDropped", at(1774742399, 999'999'999), "2026-03-28T23:59:59Z"},
                      WriteCase{"leapDay", at(951782400), "2000-02-29T00:00:00Z"},
                      WriteCase{"halfSecondBefore1970", at(0, -500'000'000), "1969-12-31T23:59:59Z"},
                      WriteCase{"wholeSecondBefore1970", at(-1), "1969-12-31T23:59:59Z"},
                      WriteCase{"justBefore1970", at(-1, -1), "1969-12-31T23:59:58Z"}),
    [](const auto& param) { return std::string(param.param.name); });

// Second -1 belongs to the day before the epoch; a division by 86400 that cuts toward zero would
// place it on 1970-01-01.
TEST(TimeText, DateTextIsTheUTCDay) {
    EXPECT_EQ(isoDateText(at(1774742399, 999'999'999)), "2026-03-28");
    EXPECT_EQ(isoDateText(at(-1)), "1969-12-31");
}

struct ReadCase {
    const char* name;
    const char* text;
    // Nothing means that the text must be refused. A special number could not say so, since -1 is
    // a real time here.
    std::optional<std::int64_t> secondsSince1970;
};

class TimeTextRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TimeTextRead, ReadsInternetDateTimesOnly) {
    const auto parsed = parseISO8601(GetParam().text);
    if (GetParam().secondsSince1970) {
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, at(*GetParam().secondsSince1970));
    } else {
        // The streamed message is evaluated only when the check fails, that is when there is a
        // value to dereference.
        EXPECT_FALSE(parsed.has_value()) << iso8601Text(*parsed);
    }
}

// An offset is subtracted to reach UTC: 01:59:59+02:00 is 23:59:59 of the day before, and
// 20:29:59-03:30 is 23:59:59 of the same day. The year 1 row is well formed but lies beyond what
// the clock can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeTextRead,
    ::testing::Values(ReadCase{"utc", "2026-03-28T23:59:59Z", 1774742399},
                      ReadCase{"before1970", "1969-12-31T23:59:59Z", -1},
                      ReadCase{"positiveOffset", "2026-03-29T01:59:59+02:00", 1774742399},
                      ReadCase{"negativeOffset", "2026-03-28T20:29:59-03:30", 1774742399},
                      ReadCase{"leapDay", "2000-02-29T00:00:00Z", 951782400},
                      ReadCase{"fraction", "2026-03-28T23:59:59.5Z", std::nullopt},
                      ReadCase{"noZone", "2026-03-28T23:59:59", std::nullopt},
                      ReadCase{"lowerCaseZ", "2026-03-28T23:59:59z", std::nullopt},
                      ReadCase{"blankForT", "2026-03-28 23:59:59Z", std::nullopt},
                      ReadCase{"shortMonth", "2026-3-28T23:59:59Z", std::nullopt},
                      ReadCase{"february30", "2026-02-30T00:00:00Z", std::nullopt},
                      ReadCase{"hour24", "2026-03-28T24:00:00Z", std::nullopt},
                      ReadCase{"second60", "2026-03-28T23:59:60Z", std::nullopt},
                      ReadCase{"leadingBlank", " 2026-03-28T23:59:59Z", std::nullopt},
                      ReadCase{"signInYear", "+026-03-28T23:59:59Z", std::nullopt},
                      ReadCase{"outOfClockRange", "0001-01-01T00:00:00Z", std::nullopt},
                      ReadCase{"empty", "", std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

// The expected time uses floor, as the writer does: -86401 s less a nanosecond becomes -86402. The
// last time exceeds 2147483647, so seconds kept in 32 signed bits would fail.
TEST(TimeText, RoundTripGivesTheTimeCutToItsSecond) {
    for (const TimePoint time : {at(1774742399, 123'456'789), at(-86'401, -1), at(4'102'444'800)}) {
        EXPECT_EQ(parseISO8601(iso8601Text(time)), TimePoint(floor<seconds>(time)));
    }
}

} // namespace
} // namespace Common
