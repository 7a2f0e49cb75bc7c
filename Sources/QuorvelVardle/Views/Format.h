#pragma once
// Texts the views share: how long ago a process started, percentages, byte
// counts and clock times.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace QuorvelVardle {

struct Format {
    // The time since startTime (microseconds since 1970) at now: "59 s",
    // "1 min", "1 h 0 min", "1 d 1 h"; a start after now gives "0 s".
    static std::string age(std::uint64_t startTime, std::chrono::system_clock::time_point now);
    // A percentage of one core to the nearest whole number: "12%"; values
    // above 100 are shown as they are.
    static QString percent(double value);
    // A byte count as a file size; a count above the largest signed 64-bit
    // value is shown as that value.
    static QString bytes(std::uint64_t count);

    // How much of a clock time to show: hours and minutes, or hours, minutes
    // and seconds.
    enum class Clock { short_, medium };
    // The time of day of `time` in the user's locale and time zone, without
    // the date: one formatter for every clock text of the views, so that two
    // texts of one window never disagree about the style. locale overrides
    // the user's locale (an ICU locale name such as "de_DE").
    static QString clock(std::chrono::system_clock::time_point time, Clock style,
                         const std::optional<std::string>& locale = std::nullopt);
};

} // namespace QuorvelVardle
