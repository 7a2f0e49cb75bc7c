#include "QuorvelVardle/Views/Format.h"

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "Common/ByteCountText.h"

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

QString Format::bytes(std::uint64_t count) {
    const std::uint64_t shown = std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max());
    return QString::fromStdString(Common::byteCountText(shown));
}

QString Format::clock(std::chrono::system_clock::time_point time, Clock style,
                      const std::optional<std::string>& locale) {
    // ICU's default locale follows LC_ALL, LC_TIME and LANG the way the C
    // library does (C and C.UTF-8 read as en_US_POSIX), and its zone follows
    // TZ and /etc/localtime. Qt's own locale falls back to other defaults
    // there, so the views take every clock text from here.
    const icu::Locale chosen = locale ? icu::Locale(locale->c_str()) : icu::Locale::getDefault();
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createTimeInstance(
        style == Clock::medium ? icu::DateFormat::kMedium : icu::DateFormat::kShort, chosen));
    if (!formatter) {
        return {};
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter->format(milliseconds, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

} // namespace QuorvelVardle
