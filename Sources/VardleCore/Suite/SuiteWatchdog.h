#pragma once
// When this app's published status has gone stale: no refresh has finished
// for longer than the limit.

#include <optional>

namespace VardleCore {

struct SuiteWatchdog {
    static constexpr double limit = 150.0; // seconds

    // False without a refresh; else whether now - lastRefresh > limit (seconds).
    static bool isStale(std::optional<double> lastRefresh, double now, double limitSeconds = limit) {
        if (!lastRefresh) return false;
        return now - *lastRefresh > limitSeconds;
    }
};

} // namespace VardleCore
