#pragma once
// Texts the views share: how long ago a process started, and percentages.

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
};

} // namespace QuorvelVardle
