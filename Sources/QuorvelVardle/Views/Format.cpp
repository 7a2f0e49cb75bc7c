#include "QuorvelVardle/Views/Format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace QuorvelVardle {

std::string Format::age(std::uint64_t startTime, std::chrono::system_clock::time_point now) {
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double elapsed = nowSeconds - static_cast<double>(startTime) / 1'000'000.0;
    // Cut toward zero; a start in the future counts as now. The cast is
    // bounded: no elapsed time of a real clock comes near 2^63 seconds.
    const std::uint64_t s =
        (std::isnan(elapsed) || elapsed < 1.0) ? 0 : static_cast<std::uint64_t>(std::min(elapsed, 9.2e18));
    if (s <= 59) {
        return fmt::format("{} s", s);
    }
    if (s <= 3'599) {
        return fmt::format("{} min", s / 60);
    }
    if (s <= 86'399) {
        return fmt::format("{} h {} min", s / 3'600, (s % 3'600) / 60);
    }
    return fmt::format("{} d {} h", s / 86'400, (s % 86'400) / 3'600);
}

QString Format::percent(double value) {
    // "%.0f%%" in the C locale: no digit grouping, no locale decimal mark.
    if (!std::isfinite(value)) {
        return QStringLiteral("%1%").arg(QString::number(value));
    }
    return QString::fromStdString(fmt::format("{:.0f}%", value));
}

} // namespace QuorvelVardle
