/*
 * Formats each number into a local buffer sized for its longest possible text, then copies out the
 * part used. Doubles become 64-bit integers only after range checks.
 */
#include "Common/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace Common {

std::string fixedText(double value, int fractionDigits) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (fractionDigits < 0) fractionDigits = 0;
    // The largest double has 309 integer digits.
    std::vector<char> buffer(static_cast<std::size_t>(fractionDigits) + 330);
    // At most a sign, 309 integer digits, a point and the fraction are written: 311 plus
    // fractionDigits, within the 330 plus fractionDigits reserved.
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, fractionDigits);
    if (error != std::errc{}) return "nan";
    return std::string(buffer.data(), end);
}

std::string decimalText(std::int64_t value) {
    std::array<char, 24> buffer{};
    // The longest int64_t text is 20 characters, a minus sign and 19 digits, so 24 suffice and the
    // error needs no check.
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)error;
    return std::string(buffer.data(), end);
}

std::string decimalText(std::uint64_t value) {
    std::array<char, 24> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)error;
    return std::string(buffer.data(), end);
}

std::int64_t truncatedToInt64(double value) {
    if (!std::isfinite(value)) return 0;
    // 2^63 is exact as a double; everything at or above it is clamped.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // Converting an out-of-range double is undefined behaviour, so this cast relies on the checks
    // above.
    return static_cast<std::int64_t>(std::trunc(value));
}

} // namespace Common
